#pragma once

#include <span>

#include "media/media_container.hpp"

namespace lumetra {

/// Converts the buffer's frames to interleaved f32 in `out` (room for frames × channels): unsigned
/// x → x ÷ 2^(bits−1) − 1, signed x → x ÷ 2^(bits−1), 32- and 64-bit integers computed in double,
/// floats rounded to f32. False when a converted sample is not finite. Never allocates.
bool convert_to_f32(const MediaAudioBuffer& buffer, std::span<float> out) noexcept;

/// Rounds each f64 to the nearest f32 into `out` (the same length). False when a result is not finite.
bool round_to_f32(std::span<const double> values, std::span<float> out) noexcept;

}  // namespace lumetra
