#pragma once

#include <cstdint>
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
