/*
 * Reduces audio to a short list of left and right peaks for drawing a waveform. While a file
 * decodes, fold gathers frames into buckets of equal width and widens them when the list is full;
 * finish_peaks then closes the open bucket and joins neighbours. Samples already in memory take a
 * single pass in peaks_of_samples, as their length is known beforehand. All routes start from zero
 * pairs and keep the larger magnitude, so NaN samples leave no trace.
 */
#include "decode/waveform_peaks.hpp"

#include <algorithm>
#include <cmath>

namespace lumetra {
namespace {

// Must stay exactly twice kFinalPairs: the halving in fold reads pairs 0 to 1999 to write 1000.
constexpr std::size_t kFullPairs = 2000;
constexpr std::size_t kFinalPairs = 1000;

// A NaN never wins: the comparison is false and the old value stays.
float larger(float kept, float candidate) { return candidate > kept ? candidate : kept; }

PeakPair larger(PeakPair a, PeakPair b) { return {larger(a.left, b.left), larger(a.right, b.right)}; }

// Needs at least one channel. Channels after the second are ignored.
void fold_frame(PeakPair& pair, const float* frame, std::uint16_t channels) {
  const float left = frame[0];
  const float right = channels > 1 ? frame[1] : frame[0];
  pair.left = larger(pair.left, left < 0 ? -left : left);
  pair.right = larger(pair.right, right < 0 ? -right : right);
}

// The peak of `frames` whole frames. Mono and stereo run in lanes of their own so the loop stays in vector
// registers; the largest value comes out the same in any order, as no NaN is ever taken and the magnitudes
// hold no -0, so the result equals a frame-by-frame fold bit for bit.
PeakPair run_peak(const float* samples, std::size_t frames, std::uint16_t channels) {
  PeakPair pair;
  if (channels != 1 && channels != 2) {
    for (std::size_t f = 0; f < frames; ++f) fold_frame(pair, samples + f * channels, channels);
    return pair;
  }
  // A multiple of both channel counts, so a lane always holds the same channel: in stereo the even
  // lanes are left and the odd ones right.
  constexpr std::size_t kLanes = 16;
  const std::size_t values = frames * channels;
  float lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= values; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = larger(lanes[lane], std::fabs(samples[i + lane]));
  }
  for (std::size_t lane = 0; lane < kLanes; lane += channels) {
    pair.left = larger(pair.left, lanes[lane]);
    // For mono, lane + channels - 1 is the lane itself, so both sides get the same peak; for
    // stereo it is the right neighbour.
    pair.right = larger(pair.right, lanes[lane + channels - 1]);
  }
  // `i` is a multiple of 16 here, so the tail starts on a whole frame. 100 stereo frames are 200
  // values: twelve chunks take 192, and the last four frames are done here.
  for (; i < values; i += channels) {
    pair.left = larger(pair.left, std::fabs(samples[i]));
    pair.right = larger(pair.right, std::fabs(samples[i + channels - 1]));
  }
  return pair;
}

}  // namespace

// With room for the full list, push_back in fold never reallocates. A copy of the accumulator need
// not keep this reserve.
WaveformPeaks::WaveformPeaks() { pairs.reserve(kFullPairs); }

void WaveformPeaks::fold(std::span<const float> samples, std::uint16_t channels) {
  if (channels == 0) return;
  const float* at = samples.data();
  std::size_t frames = samples.size() / channels;
  while (frames > 0) {
    // Stops at the bucket's edge or the end of the input, whichever comes first. With 128 frames
    // already counted, the next call first takes 128 to fill a bucket of 256.
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(frames, bucket_frames - count));
    current = larger(current, run_peak(at, run, channels));
    at += run * channels;
    frames -= run;
    count += run;
    // An unfinished bucket stays in `current` and `count` for the next call.
    if (count < bucket_frames) continue;
    pairs.push_back(current);
    current = {};
    count = 0;
    if (pairs.size() < kFullPairs) continue;
    // Works in place because slot i is written only after pairs 2i and 2i + 1 are read, and later
    // steps read further on. It runs just after a bucket closed, so no partly filled bucket is
    // caught between two widths.
    for (std::size_t i = 0; i < kFinalPairs; ++i) pairs[i] = larger(pairs[2 * i], pairs[2 * i + 1]);
    pairs.resize(kFinalPairs);
    bucket_frames *= 2;
  }
}

std::vector<PeakPair> finish_peaks(WaveformPeaks peaks) {
  if (peaks.count > 0) peaks.pairs.push_back(peaks.current);
  const std::size_t n = peaks.pairs.size();
  if (n == 0) return {};
  // fold leaves at most 1999 pairs and the partial bucket adds one, so the group is 1 or 2.
  const std::size_t group = std::max<std::size_t>(1, (n + kFinalPairs - 1) / kFinalPairs);
  std::vector<PeakPair> result;
  result.reserve((n + group - 1) / group);
  for (std::size_t start = 0; start < n; start += group) {
    PeakPair pair;
    for (std::size_t i = start; i < std::min(n, start + group); ++i) pair = larger(pair, peaks.pairs[i]);
    result.push_back(pair);
  }
  return result;
}

std::vector<PeakPair> peaks_of_samples(std::span<const float> samples, std::uint16_t channels) {
  if (channels == 0) return {};
  const std::uint64_t frames = samples.size() / channels;
  // Rounded up to keep whole frames within 1000 pairs: 1001 frames give groups of 2 and 501 pairs.
  const std::uint64_t group = std::max<std::uint64_t>(1, (frames + kFinalPairs - 1) / kFinalPairs);
  const std::size_t chunk = static_cast<std::size_t>(group) * channels;
  std::vector<PeakPair> result;
  for (std::size_t start = 0; start < samples.size(); start += chunk) {
    const auto part = samples.subspan(start, std::min(chunk, samples.size() - start));
    PeakPair pair;
    for (std::size_t f = 0; f + channels <= part.size(); f += channels) fold_frame(pair, part.data() + f, channels);
    result.push_back(pair);
  }
  return result;
}

}  // namespace lumetra
