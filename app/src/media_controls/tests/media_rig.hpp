#pragma once

#include <glib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json_cursor.hpp"
#include "main/app_state.hpp"
#include "media_controls/media_commands.hpp"

namespace lumetra {

// Runs `work` on a worker thread, as the blocking pool would, while this thread runs the main loop.
template <class Work>
auto on_worker_while_looping(Work work) {
  std::optional<decltype(work())> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result.emplace(work());
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  return std::move(*result);
}

// The application around the media controls: a bridge, a queue of our own on the main loop, a window that
// can be taken away and an event sink.
struct MediaRig {
  AppState state;
  MainThreadQueue queue;
  bool has_window = true;
  std::mutex events_mutex;
  std::vector<std::string> events;  // "event payload"

  MediaRig() { state.media = std::make_shared<SharedMediaBridge>(); }

  MediaShell shell() {
    return MediaShell{
        .run_on_main_thread = [this](MainThreadJob job) { return queue.run(std::move(job)); },
        .find_main_window = [this]() -> std::optional<std::expected<void, std::string>> {
          if (!has_window) return std::nullopt;
          return std::expected<void, std::string>{};
        },
        .emit = [this](std::string event, std::string payload) {
          std::lock_guard lock(events_mutex);
          events.push_back(event + " " + payload);
        },
    };
  }

  std::vector<std::string> take_events() {
    std::lock_guard lock(events_mutex);
    return std::exchange(events, {});
  }

  static JsonObject args(std::string_view json) { return std::get<JsonObject>(parse_json_value(json)->data); }

  CommandReply configure_with(std::string_view json) {
    return on_worker_while_looping([&] { return configure_media_controls(state, shell(), args(json)); });
  }
  CommandReply configure(bool enabled) { return configure_with(enabled ? R"({"enabled":true})" : R"({"enabled":false})"); }

  CommandReply update(std::string_view json) {
    return on_worker_while_looping([&] { return update_media_state(state, shell(), args(json)); });
  }
};

}  // namespace lumetra
