/*
 * Shares timecode through sequence counters, one per input slot and one for the output part, so
 * each part is consistent in itself but two parts read in turn may come from different moments.
 * Timestamps count nanoseconds from the block's `start`, as `timecode_now` does, so subtracting
 * them gives an age. `read_timecode_input` uses that age to judge whether a slot still counts as
 * locked and rolling.
 */
#include "engine/shared_timecode.hpp"

#include <bit>

#include "engine/sequence_counter.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra {

std::uint64_t timecode_now(const SharedTimecode& timecode) noexcept {
  const auto elapsed = std::chrono::steady_clock::now() - timecode.start;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // A negative count means `start` lies ahead; cast unguarded, it would become a huge unsigned
  // time.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

void publish_timecode_input(TimecodeInputSlot& slot, std::uint64_t frames, std::uint32_t rate, bool rolling,
                            std::uint64_t timestamp) noexcept {
  begin_publication(slot.seq);
  slot.frames.store(frames, kGuardedStore);
  slot.rate.store(rate, kGuardedStore);
  slot.rolling.store(rolling, kGuardedStore);
  // Zero is reserved for a slot that never received, so a reception at the very start is shifted
  // by one nanosecond.
  slot.timestamp.store(timestamp == 0 ? 1 : timestamp, kGuardedStore);
  slot.messages.fetch_add(1, std::memory_order_acq_rel);
  end_publication(slot.seq);
}

TimecodeInputReading read_timecode_slot(const TimecodeInputSlot& slot) noexcept {
  TimecodeInputReading reading;
  read_consistent(slot.seq, [&] {
    reading.frames = slot.frames.load(kGuardedLoad);
    reading.timestamp = slot.timestamp.load(kGuardedLoad);
    reading.messages = slot.messages.load(kGuardedLoad);
    reading.rate = slot.rate.load(kGuardedLoad);
    reading.rolling = slot.rolling.load(kGuardedLoad);
  });
  return reading;
}

void publish_output_timecode(SharedTimecode& timecode, const OutputTimecode& output) noexcept {
  begin_publication(timecode.seq);
  timecode.quarters.store(output.quarters, kGuardedStore);
  timecode.frames.store(output.frames, kGuardedStore);
  timecode.jump.store(output.jump, kGuardedStore);
  timecode.rate.store(output.rate, kGuardedStore);
  timecode.rolling.store(output.rolling, kGuardedStore);
  timecode.stamp.store(output.stamp, kGuardedStore);
  // Stored as its bit pattern, so the reader gets back exactly the same double.
  timecode.startFrameBits.store(std::bit_cast<std::uint64_t>(output.startFrames), kGuardedStore);
  end_publication(timecode.seq);
}

OutputTimecode read_output_timecode(const SharedTimecode& timecode) noexcept {
  OutputTimecode output;
  read_consistent(timecode.seq, [&] {
    output.quarters = timecode.quarters.load(kGuardedLoad);
    output.frames = timecode.frames.load(kGuardedLoad);
    output.jump = timecode.jump.load(kGuardedLoad);
    output.rate = timecode.rate.load(kGuardedLoad);
    output.rolling = timecode.rolling.load(kGuardedLoad);
    output.stamp = timecode.stamp.load(kGuardedLoad);
    output.startFrames = std::bit_cast<double>(timecode.startFrameBits.load(kGuardedLoad));
  });
  return output;
}

TimecodeInputStatus read_timecode_input(const TimecodeInputSlot& slot, std::uint64_t now, std::uint64_t timeoutMs) {
  const TimecodeInputReading reading = read_timecode_slot(slot);
  // Keeps the low two bits, so the index stays within 0..3: 5 becomes 1.
  const std::uint8_t rate = static_cast<std::uint8_t>(reading.rate & 3);
  // A reception published after the caller took `now` counts as age 0 instead of wrapping. Whole
  // milliseconds are cut, not rounded: 2,900,000 ns gives 2.
  const std::uint64_t ageMs = (reading.timestamp > now ? 0 : now - reading.timestamp) / 1'000'000;
  const bool fresh = ageMs < timeoutMs;
  // A slot that never received has timestamp 0 and can look fresh soon after the start, so
  // `locked` tests the timestamp as well.
  return TimecodeInputStatus{
      .address = format_timecode_address(reading.frames, rate),
      .rate = rate,
      .frames = reading.frames,
      .messages = reading.messages,
      .locked = fresh && reading.timestamp != 0,
      .rolling = fresh && reading.rolling,
      .ageMs = ageMs,
  };
}

}  // namespace lumetra
