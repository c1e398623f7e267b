#pragma once

#include "shell/main_window.hpp"

namespace lumetra {

struct AppState;

/// The run-event callback: on the application's exit it takes the system media controls out of `MediaBridge`
/// and detaches them, and closes the main-thread queue; every other event is ignored. Main thread.
void release_media_controls(AppState& state, RunEvent event);

}  // namespace lumetra
