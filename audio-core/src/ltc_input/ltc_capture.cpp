/*
 * Turns interleaved capture buffers into published timecode. The three entry points share one
 * template that picks the LTC channel, scales each sample to a float and feeds it to the decoder.
 * When a sample completes a word, its address goes to the LTC slot of the shared timecode with a
 * time computed from the sample's place in the buffer. The decoder keeps its state between calls,
 * so buffers must arrive in order.
 */
#include "ltc_input/ltc_capture.hpp"

#include <algorithm>

#include "timecode/timecode_address.hpp"

namespace lumetra {

namespace {

float to_float(float sample) noexcept { return sample; }
float to_float(std::int16_t sample) noexcept { return static_cast<float>(sample) / 32768.0f; }
// Unsigned samples are centred on 32768: 0 gives -1.0, 32768 gives 0.0.
float to_float(std::uint16_t sample) noexcept {
  return (static_cast<float>(sample) - 32768.0f) / 32768.0f;
}

// The time of the buffer's sample `frame` of `frames`, the callback being at `now`: at least 1 (0
// means never received).
std::uint64_t sample_time(const LtcCaptureState& state, std::uint64_t now, std::size_t frame, std::size_t frames) noexcept {
  // 480 samples at 48000 Hz last 10,000,000 ns. The lower bound of 1 prevents a division by zero.
  const auto span_ns = [&](std::size_t count) {
    return static_cast<std::uint64_t>(count) * 1'000'000'000 / std::max<std::uint32_t>(state.sampleRate, 1);
  };
  if (state.bufferStartsAtCallback) return std::max<std::uint64_t>(now + span_ns(frame), 1);
  // The last frame is at `now`; in a buffer of 480 frames at 48000 Hz the first is 479 samples,
  // 9,979,166 ns, earlier.
  const std::uint64_t back = span_ns(frames - 1 - frame);
  return now > back ? now - back : 1;
}

template <class Sample>
void capture(LtcCaptureState& state, std::span<const Sample> buffer) noexcept {
  // Also catches a channel count of 0, which would otherwise divide by zero below.
  if (state.channel >= state.channels) return;
  const std::size_t frameCount = buffer.size() / state.channels;
  SharedTimecode& timecode = *state.timecode;
  const std::uint64_t now = timecode_now(timecode);
  for (std::size_t frame = 0; frame < frameCount; ++frame) {
    const Sample sample = buffer[frame * state.channels + state.channel];
    const std::optional<TimecodeAddress> word = push_ltc_sample(state.decoder, to_float(sample));
    if (!word) continue;
    publish_timecode_input(timecode.ltc, address_to_frames(*word), word->rate, true,
                           sample_time(state, now, frame, frameCount));
  }
  // Counts frames, not interleaved samples, and does so whether or not a word was found.
  timecode.inputSamples.fetch_add(frameCount, std::memory_order_relaxed);
}

}  // namespace

void capture_ltc_f32(LtcCaptureState& state, std::span<const float> buffer) noexcept { capture(state, buffer); }

void capture_ltc_i16(LtcCaptureState& state, std::span<const std::int16_t> buffer) noexcept {
  capture(state, buffer);
}

void capture_ltc_u16(LtcCaptureState& state, std::span<const std::uint16_t> buffer) noexcept {
  capture(state, buffer);
}

void on_ltc_capture_error(SharedTimecode& timecode) noexcept {
  timecode.inputFault.store(true, std::memory_order_relaxed);
}

}  // namespace lumetra
