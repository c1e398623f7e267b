#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

/// The precision a source had: integer PCM of `bits` significant bits (1 to 32), or float.
struct SourceSampleFormat {
  enum class Kind { Integer, Float32, Float64 };
  Kind kind = Kind::Float32;
  std::uint8_t bits = 0;  // Integer only

  friend bool operator==(const SourceSampleFormat&, const SourceSampleFormat&) = default;
};

/// A run of frames of a source: `frames` frames from frame `start`.
struct FrameRange {
  std::uint64_t start = 0;
  std::uint64_t frames = 0;
};

/// One source decoded whole into memory: interleaved 64-bit floats at full scale ±1.0. A decode asked
/// for some ranges only reads the whole source but keeps just those frames, range after range.
struct EditBuffer {
  std::vector<double> samples;  // empty in a header-only result
  std::vector<FrameRange> kept;  // empty: `samples` is the whole source
  std::uint64_t source_frames = 0;  // frames the whole source decoded to, when `kept` is not empty
  std::optional<std::string> warning;
  std::uint32_t sample_rate = 0;
  SourceSampleFormat source_format;
  std::uint16_t channels = 0;
};

/// The interleaved samples of frames `start` to `end` (exclusive), or null when the buffer does not hold
/// all of them.
inline const double* edit_frames(const EditBuffer& buffer, std::uint64_t start, std::uint64_t end) noexcept {
  if (buffer.channels == 0 || end < start) return nullptr;
  if (buffer.kept.empty()) {
    return end <= buffer.samples.size() / buffer.channels ? buffer.samples.data() + start * buffer.channels : nullptr;
  }
  std::uint64_t offset = 0;
  for (const FrameRange& range : buffer.kept) {
    if (start >= range.start && end <= range.start + range.frames && end <= buffer.source_frames) {
      return buffer.samples.data() + (offset + start - range.start) * buffer.channels;
    }
    offset += range.frames;
  }
  return nullptr;
}

}  // namespace lumetra
