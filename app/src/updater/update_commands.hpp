#pragma once

#include "json/json_value.hpp"
#include "main/app_state.hpp"
#include "main/command_call.hpp"

namespace lumetra {

/// `update_check` (task): the check; progress and outcome go to the page as "vqk-update".
CommandReply update_check_command(AppState& state, const JsonObject& args);
/// `update_download` (task): the package download; progress as "vqk-update".
CommandReply update_download_command(AppState& state, const JsonObject& args);
/// `update_preferences` (inline): channel, automatic and defer.
CommandReply update_preferences_command(AppState& state, const JsonObject& args);
/// `update_install` (task): the confirmed hand-off to the install script; null, then the program exits.
CommandReply update_install_command(AppState& state, const JsonObject& args);
/// `update_health` (inline): acknowledges a healthy start after an update with "health.ok".
CommandReply update_health_command(AppState& state, const JsonObject& args);

}  // namespace lumetra
