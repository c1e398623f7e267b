/*
 * Checks that encoding a run of doubles gives the same bytes as encoding them one at a time, then
 * pins the 16-bit rounding and clamping to known words. The first test compares the two encoders
 * only with each other, so the second is needed to show that the values themselves are right.
 */
#include "precise_edit/sample_encoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lumetra {
namespace {

using Kind = SourceSampleFormat::Kind;

// Halves, both clamps, the last integer below full scale, signed zero and plain values.
std::vector<double> edge_values(unsigned bits) {
  // One integer step at this width: for 16 bits, 2^-15 or 1/32768.
  const double step = std::ldexp(1.0, 1 - static_cast<int>(bits));
  return {0.0, -0.0, 1.0, -1.0, 1.5, -1.5, 0.5 * step, -0.5 * step, 1.5 * step, -1.5 * step, 1.0 - step,
          -1.0 + step, 0.25, -0.3333, 1e-9, 0.7 * step, -0.7 * step};
}

TEST(SampleEncoding, ARunEncodesEverySampleAsTheSingleSampleEncoderDoes) {
  const struct {
    Kind kind;
    unsigned bits;
  } formats[] = {{Kind::Integer, 8}, {Kind::Integer, 16}, {Kind::Integer, 24}, {Kind::Integer, 32},
                 {Kind::Float32, 32}, {Kind::Float64, 64}};
  for (const auto& format : formats) {
    const SampleEncoding encoding = sample_encoding(format.kind, format.bits);
    const std::vector<double> values = edge_values(format.bits);
    // 8 bytes is the widest sample, so both buffers have room for any format; they are cut to the
    // bytes used before comparing.
    std::vector<std::uint8_t> one_by_one(values.size() * 8), run(values.size() * 8);
    std::size_t used = 0;
    for (double value : values) used += encode_sample(value, encoding, one_by_one.data() + used);
    ASSERT_EQ(encode_samples(values.data(), values.size(), encoding, run.data()), used) << format.bits;
    one_by_one.resize(used);
    run.resize(used);
    EXPECT_EQ(run, one_by_one) << static_cast<int>(format.kind) << " " << format.bits;
  }
}

TEST(SampleEncoding, IntegersRoundHalvesAwayFromZeroAndClampAtFullScale) {
  const SampleEncoding pcm16 = sample_encoding(Kind::Integer, 16);
  const struct {
    double value;
    std::int16_t word;
  } cases[] = {{0.5 / 32768, 1}, {-0.5 / 32768, -1}, {0.49 / 32768, 0}, {1.0, 32767}, {-1.0, -32768}, {2.0, 32767}};
  // Scaled by 32768, 0.5 rounds to 1 and 0.49 to 0. A value of 1.0 would be 32768, one more than
  // the type holds, so it clamps to 32767, while -1.0 fits exactly.
  for (const auto& c : cases) {
    std::uint8_t out[2];
    encode_samples(&c.value, 1, pcm16, out);
    EXPECT_EQ(static_cast<std::int16_t>(out[0] | out[1] << 8), c.word) << c.value;
  }
}

}  // namespace
}  // namespace lumetra
