#include "ltc_input/ltc_decoder.hpp"

#include <algorithm>

#include "timecode/rate_table.hpp"

namespace lumetra {

namespace {

using Window = std::array<std::uint8_t, 80>;

// Bits go out least significant first.
unsigned read_bits(const Window& window, int first, int count) noexcept {
  unsigned value = 0;
  for (int i = 0; i < count; ++i) value |= static_cast<unsigned>(window[first + i]) << i;
  return value;
}

bool has_sync_word(const Window& window) noexcept {
  constexpr std::uint8_t sync[16] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
  return std::equal(std::begin(sync), std::end(sync), window.begin() + 64);
}

std::optional<TimecodeAddress> read_word(const Window& window, std::uint8_t configuredRate) noexcept {
  if (!has_sync_word(window)) return std::nullopt;
  if (std::count(window.begin(), window.end(), std::uint8_t{0}) % 2 != 0) return std::nullopt;
  const unsigned frameUnits = read_bits(window, 0, 4);
  const unsigned secondUnits = read_bits(window, 16, 4);
  const unsigned minuteUnits = read_bits(window, 32, 4);
  const unsigned hourUnits = read_bits(window, 48, 4);
  if (frameUnits > 9 || secondUnits > 9 || minuteUnits > 9 || hourUnits > 9) return std::nullopt;

  std::uint8_t rate = configuredRate;
  if (window[10] != 0) {
    rate = kRate2997Drop;
  } else if (configuredRate == kRate2997Drop) {
    return std::nullopt;
  }
  const unsigned hours = hourUnits + 10 * read_bits(window, 56, 2);
  const unsigned minutes = minuteUnits + 10 * read_bits(window, 40, 3);
  const unsigned seconds = secondUnits + 10 * read_bits(window, 24, 3);
  const unsigned frames = frameUnits + 10 * read_bits(window, 8, 2);
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  const TimecodeAddress address{rate, static_cast<std::uint8_t>(hours), static_cast<std::uint8_t>(minutes),
                                static_cast<std::uint8_t>(seconds), static_cast<std::uint8_t>(frames)};
  if (!is_valid_smpte_address(address.hours, address.minutes, address.seconds, address.frames, rate)) {
    return std::nullopt;
  }
  return address;
}

// Noise, a run-up from standstill or a sudden change of speed can leave the estimate where no real
// signal fits it any more. Two word lengths (of the estimate, or of the configured rate when it is
// shorter) without a word mean the lock is lost for good: begin again from the configured rate.
void restart_when_lost(LtcDecoder& d) noexcept {
  constexpr double kHalfBitsPerTwoWords = 2 * 160.0;
  const double limit = kHalfBitsPerTwoWords * std::max(d.halfBitPeriod, d.nominalHalfBitPeriod);
  if (static_cast<double>(d.sampleCounter - d.lastWord) <= limit) return;
  d.halfBitPeriod = d.nominalHalfBitPeriod;
  d.bitCount = 0;
  d.halfPending = false;
  d.lastWord = d.sampleCounter;
}

}  // namespace

LtcDecoder make_ltc_decoder(std::uint32_t sampleRate, std::uint8_t rate, float threshold) noexcept {
  constexpr double numerators[] = {24.0, 25.0, 30000.0, 30.0};
  constexpr double denominators[] = {1.0, 1.0, 1001.0, 1.0};
  LtcDecoder decoder;
  decoder.halfBitPeriod = sampleRate * denominators[rate & 3] / numerators[rate & 3] / 160.0;
  decoder.nominalHalfBitPeriod = decoder.halfBitPeriod;
  decoder.threshold = threshold;
  decoder.rate = rate;
  return decoder;
}

std::optional<TimecodeAddress> push_ltc_sample(LtcDecoder& d, float sample) noexcept {
  d.sampleCounter += 1;
  std::int8_t sign = 0;
  if (sample > d.threshold) {
    sign = 1;
  } else if (sample < -d.threshold) {
    sign = -1;
  } else {
    return std::nullopt;  // inside the hysteresis band the level holds
  }
  if (sign == d.lastSign) return std::nullopt;
  d.lastSign = sign;
  const std::uint64_t previous = d.lastTransition;
  d.lastTransition = d.sampleCounter;
  if (previous == 0) return std::nullopt;
  restart_when_lost(d);

  const double interval = static_cast<double>(d.sampleCounter - previous);
  const double ratio = interval / d.halfBitPeriod;
  std::uint8_t bit = 0;
  if (ratio >= 0.5 && ratio < 1.5) {
    d.halfBitPeriod = 0.99 * d.halfBitPeriod + 0.01 * interval;
    if (!d.halfPending) {
      d.halfPending = true;
      return std::nullopt;
    }
    d.halfPending = false;
    bit = 1;
  } else if (ratio >= 1.5 && ratio < 2.6) {
    // A whole bit is two half bits: half its weight keeps the estimate in half-bit units.
    d.halfBitPeriod = 0.99 * d.halfBitPeriod + 0.005 * interval;
    d.halfPending = false;
  } else {
    d.halfPending = false;
    d.bitCount = 0;  // a dropout or a glitch: bit lock is lost, the period estimate stays
    return std::nullopt;
  }

  std::copy(d.window.begin() + 1, d.window.end(), d.window.begin());
  d.window[79] = bit;
  d.bitCount += 1;
  if (d.bitCount < 80) return std::nullopt;
  const std::optional<TimecodeAddress> word = read_word(d.window, d.rate);
  if (word) d.lastWord = d.sampleCounter;
  return word;
}

}  // namespace lumetra
