#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine_command_queue.hpp"
#include "engine/shared_output_status.hpp"
#include "engine/shared_timecode.hpp"
#include "ltc/ltc_frame_cache.hpp"
#include "render/clip_voice.hpp"
#include "render/render_block.hpp"
#include "render/render_config.hpp"

namespace lumetra {

/// Reads the present as nanoseconds since the timecode block's start. Must be wait-free.
using TimecodeClock = std::uint64_t (*)(const SharedTimecode&) noexcept;

/// Everything the output callback owns. Built by the engine thread before the stream starts; from
/// then on touched by the callback alone.
struct OutputCallbackState {
  RenderConfig config;
  ClipVoice voice;
  LtcFrameCache ltcCache;
  /// Consumer end of the engine's command queue.
  std::shared_ptr<EngineCommandQueue> commands;
  std::shared_ptr<SharedTimecode> timecode;
  std::shared_ptr<SharedOutputStatus> status;
  std::uint64_t jumpCounter = 0;
  std::uint64_t lastChaseTimestamp = 0;
  std::uint16_t channels = 0;
  std::uint32_t outputRate = 0;
  bool chaseArmed = false;
  /// The chase step left the voice playing, so a paused voice at OUT has played its end.
  bool chaseFollowing = false;
  /// The clip played to OUT under chase: it stays ended until the target moves to another place.
  bool chaseEnded = false;
  /// The chase target when the clip ended at OUT, in source frames.
  double chaseEndedTarget = 0.0;
  /// Clock reading since which the following voice has stood more than half a frame off the target;
  /// 0 while it is closer.
  std::uint64_t chaseOffSince = 0;
  /// The chase step's clock; tests put a controlled one here.
  TimecodeClock clock = timecode_now;
  /// When the buffer after the last one begins to play, and the clock reading before which a callback comes
  /// right behind the last one (half that buffer's time after it): such a buffer, of a run a sound server asks
  /// for at once, is stamped where the last one ends rather than with a clock that has hardly moved.
  std::uint64_t nextStamp = 0;
  std::uint64_t runGoesOnBefore = 0;
  /// Scratch of the block being rendered; lives with the state so the callback never allocates.
  RenderBlock block;
};

/// Engine thread: a fresh callback state for a stream of `channels` at `outputRate`. Allocates nothing
/// beyond the struct itself.
OutputCallbackState make_output_callback_state(const RenderConfig& config, std::shared_ptr<EngineCommandQueue> commands,
                                               std::shared_ptr<SharedOutputStatus> status,
                                               std::shared_ptr<SharedTimecode> timecode, std::uint16_t channels,
                                               std::uint32_t outputRate);

}  // namespace lumetra
