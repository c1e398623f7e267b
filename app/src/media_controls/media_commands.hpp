#pragma once

#include <expected>
#include <future>
#include <string>

#include "json/json_value.hpp"
#include "main/command_call.hpp"
#include "media_controls/media_shell.hpp"
#include "media_controls/media_state.hpp"

namespace lumetra {

struct AppState;

/// configure_media_controls: binds (`enabled` true) or releases the controls on the main thread and replies
/// the `MediaControlsStatus`. Blocking-pool thread; waits for the main thread without a time limit.
CommandReply configure_media_controls(AppState& state, const MediaShell& shell, const JsonObject& args);

/// update_media_state: tests the state, shows it on the main thread, replies null. A refused state never
/// leaves this thread. Blocking-pool thread; waits for the main thread without a time limit.
CommandReply update_media_state(AppState& state, const MediaShell& shell, const JsonObject& args);

/// Waits for the state job's one message; a job destroyed unrun gives "receiving on a closed channel".
std::expected<void, std::string> wait_media_state_reply(std::future<std::expected<void, std::string>> reply);

/// Waits for the switch job's one message; a job destroyed unrun gives "receiving on a closed channel".
std::expected<MediaControlsStatus, std::string> wait_media_controls_reply(
    std::future<std::expected<MediaControlsStatus, std::string>> reply);

}  // namespace lumetra
