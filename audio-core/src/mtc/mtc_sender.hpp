#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/shared_timecode.hpp"
#include "mtc/midi_connections.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra {

/// What the MTC sender remembers between polls of the output timecode.
struct MtcSenderState {
  /// Jump counter seen at the last decision; the initial value is never published.
  std::uint64_t lastJump = std::numeric_limits<std::uint64_t>::max();
  /// At least one poll has completed.
  bool primed = false;
  /// Running state of the previous poll.
  bool prevRunning = false;
  /// Quarter-frame count of the previous poll.
  std::uint64_t lastQuarters = 0;
  /// The quarter count the last message stood for: the next piece stands for the one after it.
  std::uint64_t sentQuarters = 0;
  /// When the next quarter frame is due, in nanoseconds since the timecode block's start; 0 when
  /// nothing is due or the output gives no time.
  std::uint64_t nextDue = 0;
  /// Number (0..7) of the next quarter-frame piece.
  std::uint8_t piece = 0;
  /// The address the current quarter-frame cycle carries.
  TimecodeAddress label;
};

/// Everything the MTC sender thread is given; it owns the connections and closes them when it ends.
struct MtcOutputItems {
  std::unique_ptr<MidiOutputSink> output;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<SharedTimecode> timecode;
  std::unique_ptr<MidiInputConnection> input;
};

/// A running MTC sender thread: its stop flag and the thread to join.
struct StartedMtcOutput {
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
};

/// The name the MTC sender thread runs under.
inline constexpr const char* kMtcThreadName = "lumetra-mtc";

/// Time between polls with an output port.
inline constexpr std::chrono::milliseconds kMtcPollPeriod{1};

/// How long before a quarter frame is due the sender wakes to wait for it on the processor.
inline constexpr std::chrono::microseconds kMtcWakeAhead{200};

/// Time between looks at the stop flag without an output port.
inline constexpr std::chrono::milliseconds kMtcIdlePeriod{5};

/// One poll: reads the output timecode and sends what is due (a full frame or quarter frames): a
/// quarter frame once the played position reaches it, timed from the start of the buffer the output
/// callback last rendered, never before. False when a full frame could not be sent and the sender
/// must end. Blocks only in `output.send`.
bool poll_mtc_sender(MtcSenderState& state, MidiOutputSink& output, SharedTimecode& timecode);

/// Thread body: polls until the stop flag is set or a full frame fails, then resets and closes the
/// output and closes the input. Blocks, sleeps between polls.
void run_mtc_output_thread(MtcOutputItems items);

/// Clears the MIDI fault flag and starts "lumetra-mtc" with `items` (its stop flag is made here). The
/// operating system's text when the thread cannot be started. Allocates.
std::expected<StartedMtcOutput, std::string> start_mtc_output_thread(std::unique_ptr<MidiOutputSink> output,
                                                                     std::unique_ptr<MidiInputConnection> input,
                                                                     std::shared_ptr<SharedTimecode> timecode);

/// Sets the stop flag and joins the thread. Never fails.
void stop_mtc_output_thread(StartedMtcOutput& sender);

}  // namespace lumetra
