/*
 * Checks the conversion of decoded sample buffers to interleaved 32-bit floats. Input is built as
 * a typed vector, its bytes are handed over through plane pointers in a MediaAudioBuffer, and the
 * output is compared value by value with a plain scalar calculation. Separate tests cover planar
 * input and the refusal of results that are not finite. The buffers only point at the vectors, so
 * each vector has to live until its conversion has returned.
 */
#include "decode/sample_conversion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace lumetra {
namespace {

// Long enough to run through whole chunks and a tail after them.
constexpr std::size_t kFrames = 37;

// Builds 2 * kFrames = 74 samples that cycle through low, high and zero. The cycle of three is out
// of step with the two channels, so each channel meets all three values: the left one reads low,
// zero, high, the right one high, low, zero.
template <class T>
std::vector<T> ramp(T low, T high) {
  std::vector<T> values;
  for (std::size_t i = 0; i < 2 * kFrames; ++i) values.push_back(i % 3 == 0 ? low : i % 3 == 1 ? high : T{});
  return values;
}

// The extremes of each integer type are used because they show a wrong scale or offset at once: as
// U8, 0 gives -1.0 and 255 gives 255 / 128 - 1 = 0.9921875.
TEST(SampleConversion, EveryTypeConvertsByItsFormulaThroughChunksAndTail) {
  const auto u8 = ramp<std::uint8_t>(0, 255);
  const auto s16 = ramp<std::int16_t>(-32768, 32767);
  const auto s32 = ramp<std::int32_t>(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  const auto s64 = ramp<std::int64_t>(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  // -1.5 lies outside the nominal range of -1 to 1 and is expected back unchanged, so float input
  // must not be clamped.
  const auto f32 = ramp<float>(-1.5f, 0.25f);
  // Neither -0.1 nor 1/3 has an exact float value, so these samples also compare the rounding from
  // double to float.
  const auto f64 = ramp<double>(-0.1, 1.0 / 3.0);
  struct Case {
    const char* name;
    const void* data;
    MediaSampleType type;
    std::vector<float> expected;
  };
  // Applies the formula to one sample at a time, which gives a reference that does not depend on
  // chunks. The comparison below is exact, with no tolerance.
  auto expect = [](const auto& values, auto formula) {
    std::vector<float> out;
    for (auto v : values) out.push_back(formula(v));
    return out;
  };
  const Case cases[] = {
      {"u8",  u8.data(),  MediaSampleType::U8,  expect(u8, [](std::uint8_t x) { return float(x) / 128.0f - 1.0f; })},
      {"s16", s16.data(), MediaSampleType::S16, expect(s16, [](std::int16_t x) { return float(x) / 32768.0f; })},
      {"s32", s32.data(), MediaSampleType::S32, expect(s32, [](std::int32_t x) { return float(double(x) / 2147483648.0); })},
      {"s64", s64.data(), MediaSampleType::S64, expect(s64, [](std::int64_t x) { return float(double(x) / 9223372036854775808.0); })},
      {"f32", f32.data(), MediaSampleType::F32, expect(f32, [](float x) { return x; })},
      {"f64", f64.data(), MediaSampleType::F64, expect(f64, [](double x) { return float(x); })},
  };
  for (const Case& c : cases) {
    // Interleaved data has a single plane that holds both channels, so one pointer is enough even
    // for stereo.
    const std::uint8_t* const plane[1] = {static_cast<const std::uint8_t*>(c.data)};
    MediaAudioBuffer buffer{.sample_rate = 48000, .channels = 2, .frames = kFrames, .capacity = kFrames, .type = c.type,
                            .significant_bits = 0, .planar = false, .planes = plane};
    std::vector<float> out(2 * kFrames);
    ASSERT_TRUE(convert_to_f32(buffer, out)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // Fixed values for the formulas themselves, as the loop only shows that both sides agree: 0 /
  // 128 - 1 and -32768 / 32768 are both exactly -1.
  EXPECT_EQ(cases[0].expected[0], -1.0f);
  EXPECT_EQ(cases[1].expected[0], -1.0f);
}

// The right channel is the negated left one, so swapped or shifted channels show up from frame 1
// on. Frame 0 cannot tell them apart, because 0.0 and -0.0 compare equal.
TEST(SampleConversion, PlanarStereoIsInterleavedLeftThenRight) {
  std::vector<float> left, right, expected;
  for (std::size_t f = 0; f < kFrames; ++f) {
    left.push_back(float(f));
    right.push_back(-float(f));
    expected.insert(expected.end(), {float(f), -float(f)});
  }
  const std::uint8_t* const planes[2] = {reinterpret_cast<const std::uint8_t*>(left.data()),
                                         reinterpret_cast<const std::uint8_t*>(right.data())};
  MediaAudioBuffer buffer{.sample_rate = 48000, .channels = 2, .frames = kFrames, .capacity = kFrames,
                          .type = MediaSampleType::F32, .significant_bits = 0, .planar = true, .planes = planes};
  std::vector<float> out(2 * kFrames);
  ASSERT_TRUE(convert_to_f32(buffer, out));
  EXPECT_EQ(out, expected);
}

// A fault anywhere is found: inside the first chunk, a later one, and the tail after the last chunk.
TEST(SampleConversion, ANonFiniteResultAnywhereRefusesTheBuffer) {
  // Finite as a double but far above the largest float, about 3.4e38, so it is the narrowing that
  // has no finite result.
  const double too_large_for_f32 = 1e300;
  for (std::size_t at : {std::size_t{0}, std::size_t{21}, std::size_t{2 * kFrames - 1}}) {
    for (double fault : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), too_large_for_f32}) {
      // Every other sample is a harmless 0.5, so a refusal can only come from the one fault.
      std::vector<double> f64(2 * kFrames, 0.5);
      f64[at] = fault;
      std::vector<float> out(f64.size());
      EXPECT_FALSE(round_to_f32(f64, out)) << fault << " at " << at;
      const std::uint8_t* const plane[1] = {reinterpret_cast<const std::uint8_t*>(f64.data())};
      MediaAudioBuffer buffer{.sample_rate = 48000, .channels = 2, .frames = kFrames, .capacity = kFrames,
                              .type = MediaSampleType::F64, .significant_bits = 0, .planar = false, .planes = plane};
      EXPECT_FALSE(convert_to_f32(buffer, out)) << fault << " at " << at;
    }
  }
  // The other side of the limit: the largest float, held as a double, converts exactly and has to
  // be accepted.
  std::vector<double> largest_finite(2 * kFrames, double(std::numeric_limits<float>::max()));
  std::vector<float> out(largest_finite.size());
  EXPECT_TRUE(round_to_f32(largest_finite, out));
}

}  // namespace
}  // namespace lumetra
