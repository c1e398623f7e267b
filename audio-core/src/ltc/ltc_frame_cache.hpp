#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace lumetra {

/// Biphase-mark cells of the LTC word of one timecode frame, rebuilt when the frame or rate changes.
struct LtcFrameCache {
  static constexpr std::size_t kCells = 160;
  std::uint64_t frame = std::numeric_limits<std::uint64_t>::max();
  std::array<float, kCells> levels{};
  std::uint8_t rate = 1;
};

/// The 80 bits of the LTC word for frame count `count` at `rate`, bit k at index k. Never allocates.
std::array<std::uint8_t, 80> build_ltc_word(std::uint64_t count, std::uint8_t rate) noexcept;

/// Output callback: the LTC level (+1 or -1) at timecode position `x` frames. Rebuilds the cache at
/// most once per frame; wait-free, never allocates.
float ltc_level_at(LtcFrameCache& cache, double x, std::uint8_t rate) noexcept;

/// Output callback: ltc_level_at for each position of `x` in turn, into `levels` (as long as `x`).
/// Wait-free, never allocates.
void ltc_levels_at(LtcFrameCache& cache, std::span<const double> x, std::uint8_t rate, std::span<float> levels) noexcept;

}  // namespace lumetra
