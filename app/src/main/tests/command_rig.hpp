#pragma once

// Calls program commands the way the shell does, through dispatch_command with a real Backend, and waits for
// the replies of task commands.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "main/app_state.hpp"
#include "main/backend.hpp"
#include "main/dispatch_command.hpp"
#include "offline_host/offline_audio_host.hpp"
#include "settings/settings.hpp"

namespace lumetra::test {

/// A fresh folder under /tmp, removed with everything in it at the end.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    char name[] = "/tmp/lumetra-commands-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

/// An AppState holding a Backend whose settings file and cache live in `folder`.
inline std::unique_ptr<AppState> make_state(const std::filesystem::path& folder, Settings settings = default_settings(),
                                            std::string warning = "") {
  auto state = std::make_unique<AppState>();
  state->backend = std::make_shared<Backend>(folder / "settings-v2.json", std::move(warning), folder / "decoded-audio",
                                             std::move(settings));
  return state;
}

/// The command's answer; task commands are waited for (30 s at most).
inline CommandReply call(AppState& state, std::string name, std::string arguments = "{}") {
  auto answer = std::make_shared<std::promise<CommandReply>>();
  auto future = answer->get_future();
  CommandCall command{std::move(name), std::move(arguments), [answer](CommandReply reply) { answer->set_value(reply); }};
  if (!dispatch_command(state, command)) return std::unexpected(std::string("<not handled>"));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return std::unexpected(std::string("<no answer>"));
  return future.get();
}

/// "ok: <json>" or "error: <text>", for tables of expected answers.
inline std::string text_of(const CommandReply& reply) { return reply ? "ok: " + *reply : "error: " + reply.error(); }

/// A JSON string literal of `text` for argument objects.
inline std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

/// The offline host's stereo output at 48 kHz, in f32.
inline OfflineDevice stereo_device() {
  OfflineDevice device;
  device.name = "offline";
  device.output = DeviceConfig{2, 48000, SampleFormat::F32};
  return device;
}

}  // namespace lumetra::test
