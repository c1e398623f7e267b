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

/// One source decoded whole into memory: interleaved 64-bit floats at full scale ±1.0.
struct EditBuffer {
  std::vector<double> samples;  // empty in a header-only result
  std::optional<std::string> warning;
  std::uint32_t sample_rate = 0;
  SourceSampleFormat source_format;
  std::uint16_t channels = 0;
};

}  // namespace lumetra
