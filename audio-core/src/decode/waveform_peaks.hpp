#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumetra {

/// The largest absolute left and right sample of one group of frames.
struct PeakPair {
  float left = 0.0f;
  float right = 0.0f;

  friend bool operator==(const PeakPair&, const PeakPair&) = default;
};

/// Folds frames into peak pairs while a file decodes, in at most 2000 pairs however long the
/// file: a full list is halved and the bucket doubled. Never fails; allocates only at creation.
struct WaveformPeaks {
  std::vector<PeakPair> pairs;
  PeakPair current;
  std::uint64_t count = 0;
  std::uint64_t bucket_frames = 256;

  WaveformPeaks();
  /// Folds the whole frames among interleaved `samples` (mono uses its one sample twice).
  void fold(std::span<const float> samples, std::uint16_t channels);
};

/// At most 1000 pairs from the accumulator, the last partial bucket included.
std::vector<PeakPair> finish_peaks(WaveformPeaks peaks);

/// Peaks of an in-memory source: groups of max(1, ceil(frames / 1000)) frames.
std::vector<PeakPair> peaks_of_samples(std::span<const float> samples, std::uint16_t channels);

}  // namespace lumetra
