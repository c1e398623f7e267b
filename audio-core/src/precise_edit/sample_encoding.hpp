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

namespace encoding_detail {

// One integer sample of `Bytes` bytes: clamped, halves away from zero, as `encode_sample` does.
template <std::size_t Bytes>
inline void encode_integer(double x, double scale, std::uint8_t* out) noexcept {
  const double clamped = std::clamp(x * scale, -scale, scale - 1.0);
  auto value = static_cast<std::int64_t>(clamped);
  const double rest = clamped - static_cast<double>(value);
  value += (rest >= 0.5) - (rest <= -0.5);
  const auto word = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < Bytes; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

template <std::size_t Bytes>
inline std::size_t encode_integers(const double* in, std::size_t count, double scale, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < count; ++i) encode_integer<Bytes>(in[i], scale, out + i * Bytes);
  return count * Bytes;
}

}  // namespace encoding_detail

/// Encodes `count` samples into `out` exactly as `encode_sample` would one by one; returns the bytes
/// written. The format is chosen once for the whole run. Never allocates.
inline std::size_t encode_samples(const double* in, std::size_t count, const SampleEncoding& encoding,
                                  std::uint8_t* out) noexcept {
  using Kind = SourceSampleFormat::Kind;
  if (encoding.kind == Kind::Float32) {
    for (std::size_t i = 0; i < count; ++i) {
      const float value = static_cast<float>(in[i]);
      std::memcpy(out + 4 * i, &value, 4);
    }
    return 4 * count;
  }
  if (encoding.kind == Kind::Float64) {
    std::memcpy(out, in, 8 * count);
    return 8 * count;
  }
  switch (encoding.bits) {
    case 16: return encoding_detail::encode_integers<2>(in, count, encoding.scale, out);
    case 24: return encoding_detail::encode_integers<3>(in, count, encoding.scale, out);
    case 32: return encoding_detail::encode_integers<4>(in, count, encoding.scale, out);
    default: break;
  }
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) used += encode_sample(in[i], encoding, out + used);
  return used;
}

}  // namespace lumetra
