#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace lumetra {

/// A read-only mapping of one audio cache file with its waveform peaks (decode module).
struct AudioCacheFile;

/// Where a source's interleaved 32-bit float samples live. `samples` views the owner and stays
/// valid as long as the store does; the store is move-only so the view can never outlive a copy.
struct SampleStore {
  using Memory = std::vector<float>;
  using Mapped = std::shared_ptr<const AudioCacheFile>;

  std::variant<Memory, Mapped> owner;
  std::span<const float> samples;

  SampleStore(Memory memory);
  SampleStore(Mapped mapped, std::span<const float> view);
  SampleStore(SampleStore&&) = default;
  SampleStore& operator=(SampleStore&&) = default;
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;
};

/// One playable source, immutable once built and shared by reference count between the source
/// table, the engine thread and the output callback.
struct DecodedSource {
  SampleStore samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  /// Frames in the source: samples divided by channels. Wait-free, never allocates.
  std::uint64_t frames() const noexcept {
    return channels == 0 ? 0 : samples.samples.size() / channels;
  }
};

}  // namespace lumetra
