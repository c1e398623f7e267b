#pragma once

#include "shell/main_window.hpp"

namespace lumetra {

/// The run-event callback: on the application's exit it takes the system media controls out of `MediaBridge`
/// and detaches them; every other event is ignored. Main thread.
void release_media_controls(RunEvent event);

}  // namespace lumetra
