#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/region.hpp"
#include "render/render_block.hpp"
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

/// How far walk_clip went through a block.
struct ClipWalk {
  /// Frames that began with the voice playing (they carry LTC).
  std::size_t live = 0;
  /// The first `voiced` frames sound: `live`, or one fewer when the last live frame found the clip at OUT.
  std::size_t voiced = 0;
};

/// Output callback: advances the voice through up to `frames` (at most RenderBlock::kFrames) output
/// frames as as many next_clip_frame calls would, and keeps in `block` the position before each live frame
/// (`timecode`) and the read position and stop-ramp factor of each voiced one. Before each frame it
/// clears `playing` when `stop` is set; it ends at the first frame that finds the voice not playing,
/// since nothing starts it again within a buffer. Without `wrapsAtOut` a looped voice stops at OUT as
/// one without loop does. Wait-free, never allocates.
ClipWalk walk_clip(ClipVoice& voice, std::uint32_t outputRate, const std::atomic<bool>& stop, std::size_t frames,
                   RenderBlock& block, bool wrapsAtOut = true) noexcept;

/// Output callback: the programme samples (`left`, `right`) of the first `voiced` frames of a
/// walked block, silence for the rest up to `frames`. Reads the voice's source, region and gain
/// only. Wait-free, never allocates.
void render_clip_block(const ClipVoice& voice, std::size_t voiced, std::size_t frames, RenderBlock& block) noexcept;

/// Renders the voice's next output frame (left, right) and advances it: a walk and render of one
/// frame. Wait-free, never allocates.
std::pair<float, float> next_clip_frame(ClipVoice& voice, std::uint32_t outputRate) noexcept;

/// Output callback: moves the position to `frame` clamped into [IN, OUT] and cancels a stop ramp.
void seek_clip(ClipVoice& voice, std::uint64_t frame) noexcept;

}  // namespace lumetra
