#pragma once

#include "json/json_value.hpp"
#include "main/app_state.hpp"
#include "main/command_call.hpp"

namespace lumetra {

// The command-table bodies of playback, status, settings, output, show file and import commands: each reads
// its arguments, then takes its state object, then runs its body.

CommandReply launch_cue_command(AppState& state, const JsonObject& args);
CommandReply transport_command(AppState& state, const JsonObject& args);
CommandReply workspace_status_command(AppState& state, const JsonObject& args);
CommandReply save_view_command(AppState& state, const JsonObject& args);
CommandReply apply_settings_command(AppState& state, const JsonObject& args);
CommandReply open_output_command(AppState& state, const JsonObject& args);
CommandReply read_show_command(AppState& state, const JsonObject& args);
CommandReply write_show_command(AppState& state, const JsonObject& args);
CommandReply import_audio_command(AppState& state, const JsonObject& args);

}  // namespace lumetra
