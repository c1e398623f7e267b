#pragma once

#include <array>
#include <cstddef>

namespace lumetra {

/// Fixed scratch of the output callback, one block of output frames per pass: a device buffer is
/// rendered block by block, each step over a whole block before the next step begins.
struct RenderBlock {
  static constexpr std::size_t kFrames = 256;
  /// The voice's position before each live frame (one that began playing), then the timecode there.
  std::array<double, kFrames> timecode{};
  /// Read position of each frame that sounds, in source frames.
  std::array<double, kFrames> read{};
  /// Fade-in and fade-out factors of each frame that sounds.
  std::array<double, kFrames> fadeIn{};
  std::array<double, kFrames> fadeOut{};
  /// Stop-ramp factor of each frame that sounds (1 without a ramp), then the frame's whole gain.
  std::array<float, kFrames> gain{};
  std::array<float, kFrames> left{};
  std::array<float, kFrames> right{};
  std::array<float, kFrames> ltc{};
};

}  // namespace lumetra
