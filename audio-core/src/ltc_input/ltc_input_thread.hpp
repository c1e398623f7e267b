#pragma once

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "audio/audio_host.hpp"
#include "engine/engine_thread.hpp"
#include "engine/shared_timecode.hpp"
#include "ltc_input/ltc_stop_channel.hpp"
#include "settings/settings.hpp"

namespace lumetra {

/// The LTC input thread's one start-up report: Ok, or the operator's error text.
using LtcInputReport = std::expected<void, std::string>;

/// The name the LTC input thread runs under (15 bytes at most).
inline constexpr const char* kLtcInputThreadName = "lumetra-ltc-in";

/// How long a start waits for the LTC input thread's report.
inline constexpr std::chrono::seconds kLtcInputReportTimeout{8};

/// A running LTC input thread: its stop channel and the thread to join.
struct StartedLtcInput {
  LtcStopSender stop;
  std::thread thread;
};

/// The first device of `remaining` whose name can be read and equals `name` byte for byte; the span
/// then starts after it. Blocks in the host.
std::optional<AudioDevice> next_input_device_named(AudioHost& host, std::span<const AudioDevice>& remaining,
                                                   std::string_view name);

/// Thread body: opens `timecode.ltcInput`, reports exactly once, then captures until `stop` says so.
/// Blocks, allocates; the only user of the host it makes.
void run_ltc_input_thread(TimecodeSettings timecode, std::shared_ptr<SharedTimecode> shared,
                          AudioHostFactory host, std::promise<LtcInputReport> report, LtcStopReceiver stop);

/// Starts "lumetra-ltc-in" and waits up to 8 seconds for its report. On failure the thread is left to
/// end by itself (its channels are released). Blocks, allocates.
std::expected<StartedLtcInput, std::string> start_ltc_input_thread(const TimecodeSettings& timecode,
                                                                   std::shared_ptr<SharedTimecode> shared,
                                                                   AudioHostFactory host);

/// Sends the stop message and joins the thread. Never fails.
void stop_ltc_input_thread(StartedLtcInput& input);

}  // namespace lumetra
