#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "shell/app_configuration.hpp"
#include "shell/bridge.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace lumetra {

class EventHub;

/// Events of the event loop that the run-event callback sees.
enum class RunEvent { ready, exit };

/// What the shell needs from the program.
struct ShellHooks {
  ProgramCommands commands;                            ///< the dispatcher of the program's commands
  std::function<std::expected<void, std::string>()> setup;  ///< runs once the window exists, before the page loads
  std::function<void(RunEvent)> run_event;             ///< sees every run event, on the main thread
};

/// Where the web view keeps the page's storage, and whether WebDriver may drive the window.
struct ShellOptions {
  std::filesystem::path data_folder;
  std::filesystem::path cache_folder;
  bool automation = false;
};

/// Opens the display, runs the event loop with the window "main" on our page and ends the process with the
/// exit code asked for (0 when the window is closed). Failures before the loop runs end it with code 101.
/// Main thread; never returns.
[[noreturn]] void run_shell(const AppConfiguration& config, const ShellOptions& options, ShellHooks hooks);

/// The web view of the window "main", wired to our origin, the bridge, the events and native drop; the caller
/// owns the returned reference. `run_shell` uses it; so do the window tests. Main thread.
WebKitWebView* create_main_view(const AppConfiguration& config, const ShellOptions& options, ProgramCommands commands);

/// The event hub of a view made by `create_main_view` or `run_shell`. Main thread.
EventHub& main_view_events(WebKitWebView* view);

/// Asks the event loop to end with `code`. Any thread.
void request_app_exit(int code);

/// Ends the program as closing the main window does: the page stores what it holds back first, within a short
/// bound (`close_page_then_exit`); before `run_shell` has a view, at once. Main thread.
void request_window_close();

}  // namespace lumetra
