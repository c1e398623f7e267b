#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "files/app_folders.hpp"
#include "main/app_state.hpp"
#include "main/dispatch_command.hpp"
#include "main/setup_app.hpp"
#include "media_controls/release_media_controls.hpp"
#include "run_lock/run_lock.hpp"
#include "shell/app_configuration.hpp"
#include "shell/main_window.hpp"
#include "shell/page_painting.hpp"

namespace {

using lumetra::AppConfiguration;

// How long a closed program still waits for a save that is running: far more than a show of the largest
// size takes to be written and flushed, yet a save stuck on a dead disk never keeps the program open.
constexpr std::chrono::milliseconds kSavesBoundAtExit{10'000};

struct ConfigurationRun {
  std::optional<std::expected<AppConfiguration, std::string>> result;
};

// The configuration is built on a thread of its own with a large stack, never on the main thread's.
AppConfiguration build_configuration_on_own_thread() {
  constexpr size_t stack = 8 * 1024 * 1024;
  ConfigurationRun run;
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0 && pthread_attr_setstacksize(&attributes, stack) == 0 &&
                 pthread_create(
                     &thread, &attributes,
                     [](void* data) -> void* {
                       static_cast<ConfigurationRun*>(data)->result = lumetra::build_app_configuration();
                       return nullptr;
                     },
                     &run) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!*run.result) {
    std::fprintf(stderr, "building the window configuration failed: %s\n", run.result->error().c_str());
    std::exit(101);
  }
  return std::move(**run.result);
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = has_flag(argc, argv, "--automation");
  // A remote inspector could otherwise reach the page; only a WebDriver run may open one.
  if (!automation) {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  // Where the web view composites through Mesa's software renderer, its worker threads are woken for every
  // frame, and at the status display's 20 frames a second the wake-ups cost more than the drawing: one
  // thread draws the same frames for about a quarter less CPU. A value the user set is kept; a hardware
  // driver ignores it. Set before any thread starts and before the web view's processes inherit it.
  setenv("LP_NUM_THREADS", "0", 0);
  lumetra::choose_page_painting();

  // Another player or the install script holds the lock, or it cannot be had: end at once, silently.
  auto lock_path = lumetra::run_lock_path();
  if (!lock_path) return 0;
  auto run_lock = lumetra::try_acquire_run_lock(*lock_path);
  if (!run_lock) return 0;
  // From here on the lock is held until the process ends: run_shell never returns.

  AppConfiguration config = build_configuration_on_own_thread();

  auto roaming = lumetra::roaming_data_folder();
  auto local = lumetra::local_data_folder();
  if (!roaming || !local) {
    std::fprintf(stderr, "Unable to start VQK LUMETRA: %s\n", (!roaming ? roaming : local).error().c_str());
    return 101;
  }
  lumetra::ShellOptions options{.data_folder = *roaming / "webview",
                                .cache_folder = *local / "webview",
                                .automation = automation};

  auto* state = new lumetra::AppState;  // lives as long as the process
  lumetra::ShellHooks hooks{
      .commands = [state](lumetra::CommandCall& call) { return lumetra::dispatch_command(*state, call); },
      .setup = [state] { return lumetra::setup_app(*state); },
      .run_event =
          [state](lumetra::RunEvent event) {
            lumetra::release_media_controls(*state, event);
            if (event == lumetra::RunEvent::exit) (void)state->saves.wait_until_done(kSavesBoundAtExit);
          },
  };
  lumetra::run_shell(config, options, std::move(hooks));
}
