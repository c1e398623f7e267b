#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace lumetra {

/// Last reception of one timecode input; exactly one writer, through `seq`.
struct TimecodeInputSlot {
  alignas(64) std::atomic<std::uint64_t> frames{0};
  /// Nanoseconds since the block's start at the last reception; 0 means never received.
  std::atomic<std::uint64_t> timestamp{0};
  std::atomic<std::uint64_t> messages{0};
  std::atomic<std::uint64_t> seq{0};
  std::atomic<std::uint32_t> rate{0};
  std::atomic<bool> rolling{false};
};

/// Timecode block of one engine start: the output part (written by the output callback through
/// `seq`), the two input slots and lone counters and flags.
struct SharedTimecode {
  explicit SharedTimecode(std::chrono::steady_clock::time_point start_instant) : start(start_instant) {}

  const std::chrono::steady_clock::time_point start;
  alignas(64) std::atomic<std::uint64_t> seq{0};
  std::atomic<std::uint64_t> quarters{0};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> jump{0};
  std::atomic<std::uint32_t> rate{0};
  std::atomic<bool> rolling{false};
  std::atomic<std::uint64_t> stamp{0};
  std::atomic<std::uint64_t> startFrameBits{0};
  TimecodeInputSlot mtc;
  TimecodeInputSlot ltc;
  // Lone atomics of several writers, away from the guarded lines to avoid false sharing.
  alignas(64) std::atomic<std::uint64_t> mtcSent{0};
  std::atomic<std::uint64_t> ltcSamples{0};
  std::atomic<std::uint64_t> inputSamples{0};
  std::atomic<std::uint64_t> lateQuarters{0};
  std::atomic<bool> midiFault{false};
  std::atomic<bool> inputFault{false};
  std::atomic<bool> fault{false};
};

/// One consistent reading of an input slot.
struct TimecodeInputReading {
  std::uint64_t frames = 0;
  std::uint64_t timestamp = 0;
  std::uint64_t messages = 0;
  std::uint32_t rate = 0;
  bool rolling = false;
};

/// One consistent reading of the output part.
struct OutputTimecode {
  std::uint64_t quarters = 0;
  std::uint64_t frames = 0;
  std::uint64_t jump = 0;
  std::uint32_t rate = 0;
  bool rolling = false;
  /// Nanoseconds since the block's start when the buffer began rendering; 0 when unknown.
  std::uint64_t stamp = 0;
  /// Timecode position (frames) at the first sample of that buffer; `quarters` is at its end.
  double startFrames = 0.0;
};

/// One timecode input's part of `workspace_status`.
struct TimecodeInputStatus {
  std::string address{};
  std::uint8_t rate = 0;
  std::uint64_t frames = 0;
  std::uint64_t messages = 0;
  bool locked = false;
  bool rolling = false;
  std::uint64_t ageMs = 0;
};

/// Nanoseconds from the block's start to now: 0 before it, saturating. Wait-free, no system call
/// beyond the clock.
std::uint64_t timecode_now(const SharedTimecode& timecode) noexcept;

/// The slot's single writer: publishes one reception; `messages` goes up by one, a timestamp of 0 is
/// stored as 1. Wait-free, never allocates.
void publish_timecode_input(TimecodeInputSlot& slot, std::uint64_t frames, std::uint32_t rate, bool rolling,
                            std::uint64_t timestamp) noexcept;

/// Any thread: one consistent reading of a slot. Lock-free, never allocates.
TimecodeInputReading read_timecode_slot(const TimecodeInputSlot& slot) noexcept;

/// The output callback (or the engine start, before sharing the block): publishes the output part.
void publish_output_timecode(SharedTimecode& timecode, const OutputTimecode& output) noexcept;

/// Any thread: one consistent reading of the output part. Lock-free, never allocates.
OutputTimecode read_output_timecode(const SharedTimecode& timecode) noexcept;

/// Any thread: the status record of a slot at `now` (nanoseconds since start). Allocates the address text.
TimecodeInputStatus read_timecode_input(const TimecodeInputSlot& slot, std::uint64_t now, std::uint64_t timeoutMs);

}  // namespace lumetra
