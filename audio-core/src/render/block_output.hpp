#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "render/render_block.hpp"
#include "render/render_config.hpp"

namespace lumetra {

/// Output callback: interleaves one rendered block into `out` (`channels` samples per frame, a last
/// partial frame filled as far as it goes): LTC on its channel when `ltcOutput` is set, the
/// programme on `musicLeft` and `musicRight`, silence elsewhere; each value clamped to [-1, 1] and
/// stored as 32-bit float. Returns the largest magnitude written before clamping (NaN ignored).
/// Wait-free, never allocates.
float store_block_f32(const RenderConfig& config, const RenderBlock& block, std::size_t channels,
                      std::span<float> out) noexcept;

/// As store_block_f32 into signed 16-bit samples: v * 32768 truncated, NaN as 0.
float store_block_i16(const RenderConfig& config, const RenderBlock& block, std::size_t channels,
                      std::span<std::int16_t> out) noexcept;

/// As store_block_i16 offset by 32768 into unsigned 16-bit samples (silence is 32768).
float store_block_u16(const RenderConfig& config, const RenderBlock& block, std::size_t channels,
                      std::span<std::uint16_t> out) noexcept;

}  // namespace lumetra
