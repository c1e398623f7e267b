#pragma once

#include <cstdint>

namespace lumetra {

/// Timecode rate indexes: 24, 25, 29.97 drop-frame and 30 frames per second.
inline constexpr std::uint8_t kRate24 = 0;
inline constexpr std::uint8_t kRate25 = 1;
inline constexpr std::uint8_t kRate2997Drop = 2;
inline constexpr std::uint8_t kRate30 = 3;

/// Real frames per second of a rate index (two low bits used). Wait-free.
constexpr double rate_fps(std::uint8_t rate) noexcept {
  constexpr double fps[] = {24.0, 25.0, 30000.0 / 1001.0, 30.0};
  return fps[rate & 3];
}

/// Frame labels per second of a rate index: 24, 25, 30, 30. Wait-free.
constexpr std::uint32_t rate_nominal_fps(std::uint8_t rate) noexcept {
  constexpr std::uint32_t labels[] = {24, 25, 30, 30};
  return labels[rate & 3];
}

/// Frames in 24 hours of a rate index. Wait-free.
constexpr std::uint32_t rate_frames_per_day(std::uint8_t rate) noexcept {
  constexpr std::uint32_t frames[] = {2073600, 2160000, 2589408, 2592000};
  return frames[rate & 3];
}

/// Name of a rate index as settings and status write it ("F24", "F25", "F2997", "F30").
constexpr const char* rate_name(std::uint8_t rate) noexcept {
  constexpr const char* names[] = {"F24", "F25", "F2997", "F30"};
  return names[rate & 3];
}

}  // namespace lumetra
