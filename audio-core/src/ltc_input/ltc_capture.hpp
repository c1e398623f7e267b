#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/shared_timecode.hpp"
#include "ltc_input/ltc_decoder.hpp"

namespace lumetra {

/// What the LTC capture callback owns: the stream's layout, where words go, and the decoder.
struct LtcCaptureState {
  /// Channel count of the input stream.
  std::uint16_t channels = 0;
  /// Zero-based channel that carries LTC.
  std::uint16_t channel = 0;
  /// Sample rate of the input stream, for the time of each sample in a buffer.
  std::uint32_t sampleRate = 48000;
  /// The host's buffers begin at their callback's time (AudioHost::cycle_aligned), rather than end.
  bool bufferStartsAtCallback = false;
  std::shared_ptr<SharedTimecode> timecode;
  LtcDecoder decoder;
};

/// Capture thread, 32-bit float buffers of whole frames: decodes the LTC channel and publishes every
/// word into the LTC slot, stamped at the sample that ended it (the buffer's first sample being at the
/// call's time when the host's cycles align inputs and outputs, its last sample otherwise). Wait-free
/// apart from one clock read per buffer; never allocates.
void capture_ltc_f32(LtcCaptureState& state, std::span<const float> buffer) noexcept;

/// The same for signed 16-bit buffers (s / 32768).
void capture_ltc_i16(LtcCaptureState& state, std::span<const std::int16_t> buffer) noexcept;

/// The same for unsigned 16-bit buffers ((u - 32768) / 32768).
void capture_ltc_u16(LtcCaptureState& state, std::span<const std::uint16_t> buffer) noexcept;

/// Capture error callback: flags the input fault; the host's text is not kept. Wait-free.
void on_ltc_capture_error(SharedTimecode& timecode) noexcept;

}  // namespace lumetra
