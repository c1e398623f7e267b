#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "media_controls/main_thread_queue.hpp"

namespace lumetra {

/// What the media controls need of the desktop shell; the program uses `program_media_shell()`.
struct MediaShell {
  /// Queues a job on the window's event loop (fails once the loop has ended).
  std::function<std::expected<void, std::string>(MainThreadJob)> run_on_main_thread;
  /// The window "main": nullopt when there is none, else its native window or the shell's text why it has none.
  std::function<std::optional<std::expected<void, std::string>>()> find_main_window;
  /// Emits an event with a JSON payload to every web view; any thread; failures are dropped.
  std::function<void(std::string event, std::string payload)> emit;
};

/// The shell of the running program: its main-thread queue, its GTK window "main" and its event hub.
MediaShell program_media_shell();

}  // namespace lumetra
