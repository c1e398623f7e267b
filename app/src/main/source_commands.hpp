#pragma once

#include "json/json_value.hpp"
#include "main/app_state.hpp"
#include "main/command_call.hpp"

namespace lumetra {

// The command-table bodies that add sources from videos and test tones and render sources into a new file.

CommandReply extract_video_audio_command(AppState& state, const JsonObject& args);
CommandReply export_audio_command(AppState& state, const JsonObject& args);
CommandReply diagnostic_audio_command(AppState& state, const JsonObject& args);

}  // namespace lumetra
