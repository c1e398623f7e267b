#pragma once

#include <cstdint>
#include <cstring>

namespace lumetra {

/// The value of one little-endian integer PCM sample of `bytes` bytes (8-bit unsigned, wider signed),
/// centred on 0.
inline std::int32_t pcm_sample_value(const std::uint8_t* in, unsigned bytes) noexcept {
  switch (bytes) {
    case 1: return std::int32_t{in[0]} - 128;
    case 2: return static_cast<std::int16_t>(in[0] | in[1] << 8);
    case 3: {
      const std::uint32_t word = std::uint32_t{in[0]} << 8 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 24;
      return static_cast<std::int32_t>(word) >> 8;
    }
    default: {
      std::int32_t value;
      std::memcpy(&value, in, 4);
      return value;
    }
  }
}

/// Converts `count` samples of `bytes` bytes to f64 at full scale ±1.0: the value over 2^(bits − 1), the
/// decoder's own conversion. Never allocates.
inline void pcm_to_f64(const std::uint8_t* in, std::size_t count, unsigned bytes, double* out) noexcept {
  const double scale = 1.0 / static_cast<double>(std::uint64_t{1} << (8 * bytes - 1));
  for (std::size_t i = 0; i < count; ++i) out[i] = pcm_sample_value(in + i * bytes, bytes) * scale;
}

/// Writes `count` samples of `in_bytes` bytes at the wider depth of `out_bytes` bytes (signed). Scaled to
/// ±1.0 and back at the wider depth a sample only gains low zero bits, so the high bytes are the source's
/// own, its sign bit flipped for an unsigned 8-bit source. Never allocates.
inline void widen_pcm(const std::uint8_t* in, std::size_t count, unsigned in_bytes, unsigned out_bytes,
                      std::uint8_t* out) noexcept {
  const unsigned low = out_bytes - in_bytes;
  const std::uint8_t flip = in_bytes == 1 ? 0x80 : 0x00;
  for (std::size_t i = 0; i < count; ++i, in += in_bytes, out += out_bytes) {
    std::memset(out, 0, low);
    std::memcpy(out + low, in, in_bytes);
    out[out_bytes - 1] ^= flip;
  }
}

}  // namespace lumetra
