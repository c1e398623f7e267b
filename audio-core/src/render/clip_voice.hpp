#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/region.hpp"
#include "source/decoded_source.hpp"

namespace lumetra {

/// The clip being played: its region, source and read position in source frames.
struct ClipVoice {
  Region region{};
  std::shared_ptr<const DecodedSource> source{};
  std::uint64_t cueId = 0;
  double position = 0.0;
  std::uint64_t stopRampRemaining = 0;
  /// Length of the running stop ramp in output frames; 0 means no ramp.
  std::uint64_t stopRampLength = 0;
  float gain = 0.0f;
  bool playing = false;
  bool looped = false;
};

/// Output callback: renders the voice's next output frame (left, right) and advances it. Wait-free,
/// never allocates.
std::pair<float, float> next_clip_frame(ClipVoice& voice, std::uint32_t outputRate) noexcept;

/// Output callback: moves the position to `frame` clamped into [IN, OUT] and cancels a stop ramp.
void seek_clip(ClipVoice& voice, std::uint64_t frame) noexcept;

}  // namespace lumetra
