/*
 * Tests the conversion between frame counts and timecode labels in both directions, the text form
 * and the label check. One test walks every frame of a day at all four rates; the others pin known
 * values around the drop-frame skips and the day's end.
 */
#include "timecode/timecode_address.hpp"

#include <gtest/gtest.h>

#include "timecode/rate_table.hpp"

namespace lumetra {
namespace {

// Valid labels, an exact way back and strictly rising order together show that no two counts in a
// day share a label.
TEST(TimecodeAddress, EveryCountOfADayMapsToAValidLabelAndBackAtAllFourRates) {
  for (std::uint8_t rate = 0; rate < 4; ++rate) {
    const std::uint64_t day = rate_frames_per_day(rate);
    TimecodeAddress previous{};
    for (std::uint64_t count = 0; count < day; ++count) {
      const TimecodeAddress a = frames_to_address(count, rate);
      ASSERT_TRUE(is_valid_smpte_address(a.hours, a.minutes, a.seconds, a.frames, rate))
          << "rate " << int{rate} << " count " << count;
      ASSERT_EQ(address_to_frames(a), count) << "rate " << int{rate};
      if (count > 0) {
        // Packs a label into one number that sorts by time. The factor 100 leaves room for the
        // frames: 00:00:59;29 gives 5929 and 00:01:00;02 gives 6002.
        const auto key = [](const TimecodeAddress& x) {
          return ((x.hours * 60 + x.minutes) * 60 + x.seconds) * 100 + x.frames;
        };
        ASSERT_LT(key(previous), key(a)) << "labels must rise with the count";
      }
      previous = a;
    }
    EXPECT_EQ(frames_to_address(day, rate), frames_to_address(0, rate)) << "one day wraps";
  }
}

// At 29.97 drop-frame, count 1800 is labelled 00:01:00;02 because labels 0 and 1 are skipped,
// while minute ten keeps them: 17982 is 00:10:00;00. A count equal to the day's length wraps to
// zero.
TEST(TimecodeAddress, KnownLabelsAndTexts) {
  struct Case {
    std::uint64_t count;
    std::uint8_t rate;
    const char* text;
  };
  const Case cases[] = {
      {90000, kRate25, "01:00:00:00"},
      {2160000, kRate25, "00:00:00:00"},
      {2159999, kRate25, "23:59:59:24"},
      {1799, kRate2997Drop, "00:00:59;29"},
      {1800, kRate2997Drop, "00:01:00;02"},
      {17982, kRate2997Drop, "00:10:00;00"},
      {2589407, kRate2997Drop, "23:59:59;29"},
      {2589408, kRate2997Drop, "00:00:00;00"},
      {1800, kRate30, "00:01:00:00"},
      {2073599, kRate24, "23:59:59:23"},
      {0, kRate24, "00:00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_timecode_address(c.count, c.rate), c.text) << c.count;
  }
  EXPECT_EQ(address_to_frames({kRate2997Drop, 0, 1, 0, 2}), 1800u);
  EXPECT_EQ(address_to_frames({kRate2997Drop, 0, 10, 0, 0}), 17982u);
}

// The same frame number can be valid or not depending on the minute: frame 0 is refused at
// 00:01:00 but accepted at 00:10:00 and 00:01:01.
TEST(CheckSmpteAddress, RefusesLabelsThatDoNotExist) {
  struct Case {
    int h, m, s, f;
    std::uint8_t rate;
    bool valid;
  };
  const Case cases[] = {
      {0, 1, 0, 0, kRate2997Drop, false}, {0, 1, 0, 1, kRate2997Drop, false}, {0, 1, 0, 2, kRate2997Drop, true},
      {0, 10, 0, 0, kRate2997Drop, true}, {0, 1, 1, 0, kRate2997Drop, true},  {0, 0, 0, 30, kRate2997Drop, false},
      {23, 59, 59, 24, kRate24, false},   {23, 59, 59, 23, kRate24, true},    {0, 0, 0, 25, kRate25, false},
      {0, 0, 0, 29, kRate30, true},       {0, 0, 60, 0, kRate25, false},      {0, 60, 0, 0, kRate25, false},
  };
  for (const Case& c : cases) {
    const auto r = check_smpte_address(c.h, c.m, c.s, c.f, c.rate);
    EXPECT_EQ(r.has_value(), c.valid) << c.h << ":" << c.m << ":" << c.s << ":" << c.f;
    const TimecodeAddress same{c.rate, std::uint8_t(c.h), std::uint8_t(c.m), std::uint8_t(c.s), std::uint8_t(c.f)};
    if (r) {
      EXPECT_EQ(*r, same);
    } else {
      EXPECT_EQ(r.error(), "Invalid SMPTE timecode address (including drop-frame skipped labels)");
    }
  }
  // Hour 24 is refused at every rate; midnight is hour 0.
  for (std::uint8_t rate = 0; rate < 4; ++rate) EXPECT_FALSE(check_smpte_address(24, 0, 0, 0, rate));
}

}  // namespace
}  // namespace lumetra
