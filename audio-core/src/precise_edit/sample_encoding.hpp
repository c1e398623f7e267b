#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compat/edit_buffer.hpp"

namespace lumetra {

/// How samples are written: the output kind, the depth written and, for integers, 2^(bits − 1).
struct SampleEncoding {
  SourceSampleFormat::Kind kind = SourceSampleFormat::Kind::Float32;
  unsigned bits = 32;
  double scale = 0;
};

/// The encoding of an output format written at `bits`.
inline SampleEncoding sample_encoding(SourceSampleFormat::Kind kind, unsigned bits) noexcept {
  return {kind, bits, std::ldexp(1.0, static_cast<int>(bits) - 1)};
}

/// Encodes one f64 sample into `out` (little-endian); returns the bytes written. Never allocates.
inline std::size_t encode_sample(double x, const SampleEncoding& encoding, std::uint8_t* out) noexcept {
  const auto kind = encoding.kind;
  const unsigned bits = encoding.bits;
  using Kind = SourceSampleFormat::Kind;
  if (kind == Kind::Float32) {
    const float value = static_cast<float>(x);
    std::memcpy(out, &value, 4);
    return 4;
  }
  if (kind == Kind::Float64) {
    std::memcpy(out, &x, 8);
    return 8;
  }
  if (bits == 8) {
    out[0] = static_cast<std::uint8_t>(std::clamp(std::round(x * 128.0 + 128.0), 0.0, 255.0));
    return 1;
  }
  const double scale = encoding.scale;
  // Clamped first so the conversion to an integer is always defined; halves round away from zero.
  const double scaled = std::clamp(x * scale, -scale, scale - 1.0);
  auto value = static_cast<std::int64_t>(scaled);
  const double rest = scaled - static_cast<double>(value);
  if (rest >= 0.5) ++value;
  if (rest <= -0.5) --value;
  const auto word = static_cast<std::uint64_t>(value);
  const std::size_t bytes = bits / 8;
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
  return bytes;
}

}  // namespace lumetra
