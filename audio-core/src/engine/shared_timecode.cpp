#include "engine/shared_timecode.hpp"

#include "engine/sequence_counter.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

std::uint64_t timecode_now(const SharedTimecode& timecode) noexcept {
  const auto elapsed = std::chrono::steady_clock::now() - timecode.start;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

void publish_timecode_input(TimecodeInputSlot& slot, std::uint64_t frames, std::uint32_t rate, bool rolling,
                            std::uint64_t timestamp) noexcept {
  begin_publication(slot.seq);
  slot.frames.store(frames, relaxed);
  slot.rate.store(rate, relaxed);
  slot.rolling.store(rolling, relaxed);
  slot.timestamp.store(timestamp == 0 ? 1 : timestamp, relaxed);
  slot.messages.fetch_add(1, relaxed);
  end_publication(slot.seq);
}

TimecodeInputReading read_timecode_slot(const TimecodeInputSlot& slot) noexcept {
  TimecodeInputReading reading;
  read_consistent(slot.seq, [&] {
    reading.frames = slot.frames.load(relaxed);
    reading.timestamp = slot.timestamp.load(relaxed);
    reading.messages = slot.messages.load(relaxed);
    reading.rate = slot.rate.load(relaxed);
    reading.rolling = slot.rolling.load(relaxed);
  });
  return reading;
}

void publish_output_timecode(SharedTimecode& timecode, const OutputTimecode& output) noexcept {
  begin_publication(timecode.seq);
  timecode.quarters.store(output.quarters, relaxed);
  timecode.frames.store(output.frames, relaxed);
  timecode.jump.store(output.jump, relaxed);
  timecode.rate.store(output.rate, relaxed);
  timecode.rolling.store(output.rolling, relaxed);
  end_publication(timecode.seq);
}

OutputTimecode read_output_timecode(const SharedTimecode& timecode) noexcept {
  OutputTimecode output;
  read_consistent(timecode.seq, [&] {
    output.quarters = timecode.quarters.load(relaxed);
    output.frames = timecode.frames.load(relaxed);
    output.jump = timecode.jump.load(relaxed);
    output.rate = timecode.rate.load(relaxed);
    output.rolling = timecode.rolling.load(relaxed);
  });
  return output;
}

TimecodeInputStatus read_timecode_input(const TimecodeInputSlot& slot, std::uint64_t now, std::uint64_t timeoutMs) {
  const TimecodeInputReading reading = read_timecode_slot(slot);
  const std::uint8_t rate = static_cast<std::uint8_t>(reading.rate & 3);
  const std::uint64_t ageMs = (reading.timestamp > now ? 0 : now - reading.timestamp) / 1'000'000;
  const bool fresh = ageMs < timeoutMs;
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
