#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_host.hpp"
#include "engine/engine_command.hpp"
#include "engine/engine_request.hpp"
#include "engine/shared_output_status.hpp"
#include "engine/shared_timecode.hpp"
#include "render/render_config.hpp"
#include "settings/settings.hpp"

namespace lumetra {

/// A running engine's own complete copy of the settings.
using EngineConfig = Settings;

/// Makes the audio device layer; called once, on the engine thread, which owns what it makes.
using AudioHostFactory = std::function<std::expected<std::unique_ptr<AudioHost>, std::string>()>;

/// The engine thread's start-up reply on success.
struct OutputOpened {
  /// The opened device's name as the device layer reports it.
  std::string deviceName;
  /// The stream's sample rate.
  std::uint32_t outputRate = 0;
  /// The stream's channel count (the device's default channel count).
  std::uint16_t outputChannels = 0;
};

/// The start-up reply: `OutputOpened` or the operator's error text.
using OutputOpenedReply = std::expected<OutputOpened, std::string>;

/// Everything the engine thread is started with; the thread owns it from then on.
struct EngineStartPackage {
  std::promise<OutputOpenedReply> opened;
  EngineRequestReceiver requests;
  EngineConfig config;
  std::shared_ptr<SharedOutputStatus> status;
  std::shared_ptr<SharedTimecode> timecode;
  AudioHostFactory host;
};

/// The engine thread, and command threads that answer for a faulted output: everything about `command` that
/// could fail is decided here, off the real-time thread. The operator's text, or none. Never blocks.
std::optional<std::string> check_engine_command(const EngineCommand& command, const SharedOutputStatus& status);

/// The name the engine thread runs under.
inline constexpr const char* kEngineThreadName = "lumetra-device";

/// Body of the engine thread: opens the device, replies once on `opened`, then serves requests until
/// Shutdown or the channel closes. Blocks, allocates; the only thread that touches device and stream.
void run_engine_thread(EngineStartPackage package);

/// The settings values the output callback reads.
RenderConfig render_config_of(const EngineConfig& config);

}  // namespace lumetra
