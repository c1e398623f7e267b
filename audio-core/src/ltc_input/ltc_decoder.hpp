#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "timecode/timecode_address.hpp"

namespace lumetra {

/// Biphase-mark LTC decoder state. Created once per capture stream, then fed sample by sample; time
/// is the count of samples fed, never a clock.
struct LtcDecoder {
  /// The last 80 decoded bits, oldest first; position 79 is the newest.
  std::array<std::uint8_t, 80> window{};
  /// Bits decoded since bit lock was last lost.
  std::uint64_t bitCount = 0;
  /// Sample number of the last level change; 0 means none yet.
  std::uint64_t lastTransition = 0;
  /// Samples fed so far.
  std::uint64_t sampleCounter = 0;
  /// Estimated length of a half bit, in samples.
  double halfBitPeriod = 0.0;
  /// The half bit at the configured rate, where the estimate starts again after a lost lock.
  double nominalHalfBitPeriod = 0.0;
  /// Sample number of the last accepted word, or of the last fresh start.
  std::uint64_t lastWord = 0;
  /// Hysteresis threshold around zero.
  float threshold = 0.0f;
  /// +1 above the threshold, -1 below its negative, 0 before the first crossing.
  std::int8_t lastSign = 0;
  /// The configured rate index, used for words without the drop-frame flag.
  std::uint8_t rate = 0;
  /// The first half of a 1 bit has been seen.
  bool halfPending = false;
};

/// A decoder for `sampleRate` with the half-bit estimate of the configured `rate`. Never allocates.
LtcDecoder make_ltc_decoder(std::uint32_t sampleRate, std::uint8_t rate, float threshold) noexcept;

/// Capture thread: feeds one sample; returns the address of a valid word that has just ended. With
/// no word accepted for two word lengths, bit lock and the period estimate start again from the
/// configured rate. Wait-free, never allocates.
std::optional<TimecodeAddress> push_ltc_sample(LtcDecoder& decoder, float sample) noexcept;

}  // namespace lumetra
