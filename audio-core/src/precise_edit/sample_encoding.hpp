#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compat/edit_buffer.hpp"

namespace lumetra {

/// Encodes one f64 sample at the output format into `out` (little-endian); returns the bytes
/// written. `bits` is the depth written. Never allocates.
inline std::size_t encode_sample(double x, SourceSampleFormat::Kind kind, unsigned bits, std::uint8_t* out) noexcept {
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
  const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
  const auto value = static_cast<std::int64_t>(std::clamp(std::round(x * scale), -scale, scale - 1.0));
  const auto word = static_cast<std::uint64_t>(value);
  const std::size_t bytes = bits / 8;
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
  return bytes;
}

}  // namespace lumetra
