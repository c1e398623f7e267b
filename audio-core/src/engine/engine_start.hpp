#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/engine_request.hpp"
#include "engine/engine_thread.hpp"
#include "engine/shared_output_status.hpp"
#include "engine/shared_timecode.hpp"
#include "ltc_input/ltc_input_thread.hpp"
#include "mtc/mtc_sender.hpp"
#include "settings/settings.hpp"

namespace lumetra {

/// How long a start waits for the engine thread to open the output device.
inline constexpr std::chrono::seconds kOutputOpenTimeout{8};

/// A running engine. Dropping it stops it (engine thread, then MTC, then LTC input), like
/// `stop_output_engine`.
struct EngineHandle {
  std::optional<EngineRequestSender> requests;
  std::string deviceName;
  /// The configured buffer size; none when the device's default buffer is in use.
  std::optional<std::uint32_t> bufferFrames;
  std::shared_ptr<SharedOutputStatus> statusBlock;
  std::shared_ptr<SharedTimecode> timecodeBlock;
  std::thread engineThread;
  std::uint32_t outputRate = 0;
  std::uint16_t outputChannels = 0;
  std::optional<StartedLtcInput> ltcInputThread;
  EngineConfig config;
  std::optional<StartedMtcOutput> mtcThread;

  EngineHandle() = default;
  EngineHandle(EngineHandle&& other) noexcept;
  /// Stops the engine this handle holds, then takes over `other`'s.
  EngineHandle& operator=(EngineHandle&& other) noexcept;
  ~EngineHandle();
};

/// Command threads, with the output-change lock held and any previous engine stopped: validates the
/// settings, starts "lumetra-device" and waits up to 8 seconds for the output to open; with timecode
/// it then checks the MTC ports and starts the LTC input (up to 8 more seconds). Without timecode the
/// engine runs with chase "off" and no LTC output. All or nothing. Blocks, allocates.
std::expected<EngineHandle, std::string> start_output_engine(const Settings& settings, bool with_timecode);

/// The same on the audio host `host` makes (tests use their own).
std::expected<EngineHandle, std::string> start_output_engine(const Settings& settings, bool with_timecode,
                                                             AudioHostFactory host);

/// Command threads, with the engine lock held: stops the engine in `engine`, if any, and empties the
/// slot. Never fails; blocks until every thread of the engine has ended.
void stop_output_engine(std::optional<EngineHandle>& engine);

/// Asks the engine thread to stop, waits for it and releases the handle's engine part. Never fails.
void stop_engine_thread(EngineHandle& engine);

/// Stops and waits for the MTC thread, if any. Never fails.
void stop_mtc_thread(EngineHandle& engine);

/// Stops and waits for the LTC input thread, if any. Never fails.
void stop_ltc_input_thread(EngineHandle& engine);

/// The output part of `workspace_status` for a running engine. Never waits for the engine thread.
OutputStatus read_output_status(const EngineHandle& engine);

}  // namespace lumetra
