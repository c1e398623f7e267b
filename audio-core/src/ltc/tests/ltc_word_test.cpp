/*
 * Checks the 80-bit LTC words from build_ltc_word and the output levels that LtcFrameCache derives
 * from them. The word tests cover the parity of the zeros, the BCD address fields, the sync
 * pattern and the drop-frame flag. The level test walks one cache through several positions and
 * rates; its steps depend on each other, since each lookup may replace the cached frame.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ltc/ltc_frame_cache.hpp"
#include "timecode/rate_table.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra {
namespace {

int zeros(const std::array<std::uint8_t, 80>& word) {
  return static_cast<int>(std::count(word.begin(), word.end(), 0));
}

TEST(LtcWord, PolarityBitMakesTheZeroCountEvenOnBit59At25FpsAndBit27Elsewhere) {
  // Frame 0 has 64 zero address bits plus 3 zeros in the sync word. 67 is odd, so the polarity bit
  // is set and 66 remain.
  const auto at25 = build_ltc_word(0, kRate25);
  EXPECT_EQ(at25[59], 1);
  EXPECT_EQ(at25[27], 0);
  const auto at30 = build_ltc_word(0, kRate30);
  EXPECT_EQ(at30[27], 1);
  EXPECT_EQ(at30[59], 0);
  for (std::uint8_t rate = 0; rate < 4; ++rate) {
    for (std::uint64_t count : {0ull, 1ull, 1799ull, 1800ull, 17982ull, 86399ull, 2000000ull}) {
      EXPECT_EQ(zeros(build_ltc_word(count, rate)) % 2, 0) << int{rate} << " " << count;
    }
  }
}

TEST(LtcWord, CarriesTheAddressInBcdWithTheSyncWord) {
  // 13:47:29;17 at 29.97 drop-frame.
  const std::uint64_t count = 1487000;
  const auto word = build_ltc_word(count, kRate2997Drop);
  // Reads a field with its lowest bit first, so bits 0, 1, 0, 0 give 2.
  const auto field = [&](int first, int bits) {
    unsigned v = 0;
    for (int i = 0; i < bits; ++i) v |= unsigned{word[first + i]} << i;
    return v;
  };
  const TimecodeAddress a = frames_to_address(count, kRate2997Drop);
  EXPECT_EQ(field(0, 4) + 10 * field(8, 2), a.frames);
  EXPECT_EQ(field(16, 4) + 10 * field(24, 3), a.seconds);
  EXPECT_EQ(field(32, 4) + 10 * field(40, 3), a.minutes);
  EXPECT_EQ(field(48, 4) + 10 * field(56, 2), a.hours);
  EXPECT_EQ(word[10], 1) << "drop-frame flag";
  const std::uint8_t sync[16] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
  EXPECT_TRUE(std::equal(std::begin(sync), std::end(sync), word.begin() + 64));
  // These 4-bit groups lie between the address digits and must stay zero.
  for (int user : {4, 12, 20, 28, 36, 44, 52, 60}) EXPECT_EQ(field(user, 4), 0u) << user;
}

TEST(LtcWord, DropFrameFlagFollowsTheRate) {
  const auto df = build_ltc_word(1800, kRate2997Drop);  // 00:01:00;02
  EXPECT_EQ(df[10], 1);
  // Drop-frame skips labels 00 and 01 at this minute, so the units digit is 2 where the 30 fps
  // word below has 0.
  EXPECT_EQ(df[0] | df[1] << 1 | df[2] << 2 | df[3] << 3, 2);
  const auto ndf = build_ltc_word(1800, kRate30);  // 00:01:00:00
  EXPECT_EQ(ndf[10], 0);
  EXPECT_EQ(ndf[0] | ndf[1] << 1 | ndf[2] << 2 | ndf[3] << 3, 0);
  // 24 × 3600 × 25 = 2160000 frames make a full day at 25 fps.
  EXPECT_EQ(build_ltc_word(2160000, kRate25), build_ltc_word(0, kRate25)) << "one day wraps";
}

TEST(LtcLevel, BiphaseCellsAndCacheRebuilds) {
  LtcFrameCache cache;
  // A new cache holds the largest possible frame number, so this first lookup at frame 0 has to
  // rebuild.
  EXPECT_EQ(ltc_level_at(cache, 0.0, kRate25), -1.0f) << "every word starts low";
  EXPECT_EQ(cache.frame, 0u);
  const auto levels = cache.levels;
  // The fraction of the frame picks one of 160 cells: 0.5 × 160 = 80, and 0.99999 × 160 = 159.998
  // is cut to 159.
  EXPECT_EQ(ltc_level_at(cache, 0.5, kRate25), levels[80]);
  EXPECT_EQ(ltc_level_at(cache, 0.99999, kRate25), levels[159]);
  EXPECT_EQ(levels[159], 1.0f) << "an even number of zeros ends where the word began";
  ltc_level_at(cache, 1.0, kRate25);
  EXPECT_EQ(cache.frame, 1u);
  ltc_level_at(cache, 1.2, kRate30);
  EXPECT_EQ(cache.rate, kRate30) << "a rate change rebuilds the same frame";
  // Every bit starts with a transition; a 1 has a second one in the middle.
  const auto word = build_ltc_word(0, kRate25);
  // The cache was left at frame 1 and 30 fps, so frame 0 must be loaded again before its cells are
  // compared with the word.
  ltc_level_at(cache, 0.0, kRate25);
  // A rebuild starts from a high level, which makes the first cell low.
  float previous = 1.0f;
  for (int k = 0; k < 80; ++k) {
    EXPECT_EQ(cache.levels[2 * k], -previous) << k;
    EXPECT_EQ(cache.levels[2 * k + 1] != cache.levels[2 * k], word[k] == 1) << k;
    previous = cache.levels[2 * k + 1];
  }
}

}  // namespace
}  // namespace lumetra
