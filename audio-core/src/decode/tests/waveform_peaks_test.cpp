/*
 * Checks the waveform peaks on both routes: the accumulator that is fed block by block and then
 * finished, and the single pass over samples already in memory. It also checks which sample data
 * is accepted as playable. Inputs are mostly constant levels, so an expected pair can be read off
 * directly, and frame counts are chosen to land on or just beside bucket and group edges.
 */
#include "decode/waveform_peaks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "decode/decode_to_cache.hpp"

namespace lumetra {
namespace {

std::vector<float> stereo_frames(std::size_t frames, float left, float right) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    samples.push_back(left);
    samples.push_back(right);
  }
  return samples;
}

// 480,000 frames / 256 = 1875 buckets. One block fills 187.5 of them, so every second call has to
// complete a bucket the previous one left half full. 1875 pairs are more than 1000, so they are
// joined in twos, and the 938th group holds a single pair.
TEST(WaveformPeaks, TenSecondsAt48kGive1875BucketsGroupedInto938Pairs) {
  WaveformPeaks peaks;
  const auto block = stereo_frames(48000, 0.5f, -0.25f);
  for (int second = 0; second < 10; ++second) peaks.fold(block, 2);
  EXPECT_EQ(peaks.pairs.size(), 1875u);
  EXPECT_EQ(peaks.bucket_frames, 256u);
  const auto result = finish_peaks(std::move(peaks));
  ASSERT_EQ(result.size(), 938u);
  EXPECT_EQ(result.front(), (PeakPair{0.5f, 0.25f}));
}

TEST(WaveformPeaks, TheTwoThousandthPairHalvesTheListAndDoublesTheBucket) {
  WaveformPeaks peaks;
  for (int pair = 0; pair < 2000; ++pair) peaks.fold(stereo_frames(256, pair / 4000.0f, 0.0f), 2);
  ASSERT_EQ(peaks.pairs.size(), 1000u);
  EXPECT_EQ(peaks.bucket_frames, 512u);
  EXPECT_EQ(peaks.pairs[0].left, 1 / 4000.0f);  // max of pairs 0 and 1
  // After the halving a bucket needs 512 frames: 511 leave it open and add no pair, and one more
  // closes it.
  peaks.fold(stereo_frames(511, 0.9f, 0.9f), 2);
  EXPECT_EQ(peaks.pairs.size(), 1000u);
  peaks.fold(stereo_frames(1, 0.9f, 0.9f), 2);
  EXPECT_EQ(peaks.pairs.size(), 1001u);
}

TEST(WaveformPeaks, ShortMonoAndNanInputs) {
  WaveformPeaks hundred;
  // 100 frames never fill a bucket, so the pair comes from the partial bucket that finish_peaks
  // adds.
  hundred.fold(stereo_frames(100, -0.75f, 0.5f), 2);
  EXPECT_EQ(finish_peaks(std::move(hundred)), (std::vector<PeakPair>{{0.75f, 0.5f}}));

  WaveformPeaks mono;
  mono.fold(std::vector<float>{0.1f, -0.6f, 0.3f}, 1);
  EXPECT_EQ(finish_peaks(std::move(mono)), (std::vector<PeakPair>{{0.6f, 0.6f}}));

  WaveformPeaks with_nan;
  // The frames are (NaN, 0.2) and (0.4, NaN): a NaN on one side must not discard the valid sample
  // on the other.
  with_nan.fold(std::vector<float>{NAN, 0.2f, 0.4f, NAN}, 2);
  EXPECT_EQ(finish_peaks(std::move(with_nan)), (std::vector<PeakPair>{{0.4f, 0.2f}}));

  EXPECT_TRUE(finish_peaks(WaveformPeaks{}).empty());
}

TEST(WaveformPeaks, InMemorySourcesUseGroupsOfAThousandth) {
  // 576,000 stereo frames: groups of 576 frames, exactly 1000 pairs.
  auto tone = stereo_frames(576000, 0.25f, 0.5f);
  // Frame 575 is the last one in group 0, so a group that is off by one frame would show 0.9 in
  // the second pair or in neither.
  tone[2 * 575] = -0.9f;  // last frame of the first group
  const auto peaks = peaks_of_samples(tone, 2);
  ASSERT_EQ(peaks.size(), 1000u);
  EXPECT_EQ(peaks[0], (PeakPair{0.9f, 0.5f}));
  EXPECT_EQ(peaks[1], (PeakPair{0.25f, 0.5f}));
  // Three frames make groups of one, and a group that holds nothing but NaN stays at zero.
  EXPECT_EQ(peaks_of_samples(std::vector<float>{0.5f, NAN, -0.7f}, 1),
            (std::vector<PeakPair>{{0.5f, 0.5f}, {0.0f, 0.0f}, {0.7f, 0.7f}}));
}

// Each refused case breaks one rule: a zero rate, three channels, no samples, half a stereo frame,
// a NaN, an infinity. All of them give the same message.
TEST(CheckPcm, RefusesWhatCannotPlay) {
  const std::string refusal = "Invalid PCM: expected nonempty finite mono/stereo data";
  struct Case {
    std::vector<float> samples;
    std::uint32_t rate;
    std::uint16_t channels;
    bool ok;
  };
  const Case cases[] = {
      {{0.1f, 0.2f}, 48000, 2, true},
      {{0.1f}, 48000, 1, true},
      {{0.1f, 0.2f}, 0, 2, false},
      {{0.1f, 0.2f, 0.3f}, 48000, 3, false},
      {{}, 48000, 1, false},
      {{0.1f, 0.2f, 0.3f}, 48000, 2, false},
      {{0.1f, NAN}, 48000, 2, false},
      {{INFINITY}, 48000, 1, false},
  };
  for (const auto& c : cases) {
    const SampleStore store(SampleStore::Memory(c.samples));
    const auto checked = check_pcm(store, c.rate, c.channels);
    EXPECT_EQ(checked.has_value(), c.ok) << c.samples.size() << " samples, " << c.channels << " channels";
    if (!checked) {
      EXPECT_EQ(checked.error(), refusal);
    }
  }
}

}  // namespace
}  // namespace lumetra
