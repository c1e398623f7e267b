#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ltc_input/ltc_decoder.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra::test {

/// One word the decoder returned and the zero-based index of the sample that completed it.
struct DecodedWord {
  std::uint64_t sample = 0;
  TimecodeAddress address;
  friend bool operator==(const DecodedWord&, const DecodedWord&) = default;
};

/// `frames` timecode frames from count `first`, as libltc encodes them: samples in -1..1.
std::vector<float> libltc_signal(std::uint32_t sampleRate, std::uint8_t rate, std::uint64_t first,
                                 std::size_t frames, double dBFS);

/// libltc's encoding at a speed that varies: `speed(seconds)` is asked once per encoded byte, so a
/// run-up or a change of speed happens within words. Carries where each frame ends: the index of the
/// first sample after it.
struct VaryingLtc {
  std::vector<float> samples;
  std::vector<std::uint64_t> frameEnds;
};
VaryingLtc libltc_varying(std::uint32_t sampleRate, std::uint8_t rate, std::uint64_t first, double seconds,
                          double dBFS, const std::function<double(double)>& speed);

/// The same from our own generator, at level `level`.
std::vector<float> generator_signal(std::uint32_t sampleRate, std::uint8_t rate, std::uint64_t first,
                                    std::size_t frames, float level);

/// Every word a fresh decoder finds in `samples`.
std::vector<DecodedWord> decode_all(const std::vector<float>& samples, std::uint32_t sampleRate,
                                    std::uint8_t rate, float threshold);

/// Addresses of consecutive counts from `first`.
std::vector<TimecodeAddress> addresses_from(std::uint64_t first, std::size_t count, std::uint8_t rate);

std::vector<TimecodeAddress> addresses_of(const std::vector<DecodedWord>& words);

}  // namespace lumetra::test
