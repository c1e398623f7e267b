#include "render/output_callback.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "engine/shared_output_status.hpp"
#include "engine/shared_timecode.hpp"
#include "ltc/ltc_frame_cache.hpp"
#include "render/block_output.hpp"
#include "render/chase.hpp"
#include "timecode/rate_table.hpp"

namespace lumetra {

namespace {

constexpr std::uint32_t kMaxCommandsPerCallback = 128;

std::uint64_t saturating_floor(double x) noexcept {
  if (!(x > 0.0)) return 0;
  constexpr double limit = 18446744073709551615.0;
  return x >= limit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(x);
}

// Maps the voice's read position to the timecode position in frames: offset + (position - base) / clipRate * fps.
// Source and region stay fixed while a buffer renders, so the terms are taken once per call.
struct TimecodeMapping {
  bool hasSource = false;
  double offset = 0.0;
  double base = 0.0;
  double clipRate = 1.0;
  double fps = 25.0;

  double at(double position) const noexcept { return hasSource ? offset + (position - base) / clipRate * fps : offset; }
};

TimecodeMapping timecode_mapping(const OutputCallbackState& state, double fps) noexcept {
  const ClipVoice& voice = state.voice;
  TimecodeMapping mapping;
  mapping.offset = static_cast<double>(state.config.offsetFrames);
  mapping.fps = fps;
  if (!voice.source) return mapping;
  mapping.hasSource = true;
  mapping.base = state.config.relativeToIn ? static_cast<double>(voice.region.start) : 0.0;
  mapping.clipRate = voice.source->sample_rate;
  return mapping;
}

std::uint32_t drain_commands(OutputCallbackState& state) noexcept {
  std::uint32_t taken = 0;
  while (taken < kMaxCommandsPerCallback) {
    std::optional<EngineCommand> command = state.commands->try_pop();
    if (!command) break;
    apply_engine_command(state, *command);
    ++taken;
  }
  return taken;
}

// The LTC samples of the first `live` frames of the block, silence after them up to `frames`.
void render_ltc(OutputCallbackState& state, const TimecodeMapping& mapping, std::size_t live, std::size_t frames) noexcept {
  RenderBlock& block = state.block;
  for (std::size_t k = 0; k < live; ++k) block.timecode[k] = std::max(mapping.at(block.timecode[k]), 0.0);
  ltc_levels_at(state.ltcCache, std::span(block.timecode).first(live), state.config.rate,
                std::span(block.ltc).first(live));
  const float level = state.config.ltcLevel;
  for (std::size_t k = 0; k < live; ++k) block.ltc[k] *= level;
  std::fill(block.ltc.begin() + live, block.ltc.begin() + frames, 0.0f);
}

// The next `frames` frames into the block's planes; returns how many carried LTC.
std::size_t render_block(OutputCallbackState& state, const TimecodeMapping& mapping, std::size_t frames) noexcept {
  RenderBlock& block = state.block;
  ClipVoice& voice = state.voice;
  // A clip following timecode is where the timecode puts it: at OUT it ends, looped or not, and the
  // next chase step decides where it goes on.
  const ClipWalk walk = walk_clip(voice, state.outputRate, state.status->fault, frames, block, !state.chaseFollowing);
  render_clip_block(voice, walk.voiced, frames, block);
  if (state.config.musicLeft == state.config.musicRight) {
    for (std::size_t k = 0; k < frames; ++k) block.left[k] = (block.left[k] + block.right[k]) * 0.5f;
  }
  if (!state.config.ltcOutput) return 0;
  render_ltc(state, mapping, walk.live, frames);
  return walk.live;
}

template <class Sample>
using StoreBlock = float (*)(const RenderConfig&, const RenderBlock&, std::size_t, std::span<Sample>) noexcept;

template <class Sample, StoreBlock<Sample> Store>
void render_output(OutputCallbackState& state, std::span<Sample> buffer) noexcept {
  const std::uint32_t taken = drain_commands(state);
  const RenderConfig& config = state.config;
  const double fps = rate_fps(config.rate);
  // One clock reading per callback: the chase step's present. The stamp of this buffer's start is that reading,
  // unless the buffer comes right behind the last one, well inside the time the last one plays: a sound server
  // that asks for several buffers in one go plays them one after another, so this one begins where the last
  // one ends. Each callback that comes after a pause of half a buffer or more starts from the clock again, so
  // the stamps never drift from it.
  const std::uint64_t clock = std::max<std::uint64_t>(state.clock(*state.timecode), 1);
  const std::uint64_t stamp = clock < state.runGoesOnBefore ? std::max(state.nextStamp, clock) : clock;
  const std::size_t channels = std::max<std::size_t>(state.channels, 1);
  const auto duration = static_cast<std::uint64_t>(static_cast<double>(buffer.size() / channels) * 1e9 /
                                                   std::max<std::uint32_t>(state.outputRate, 1));
  state.runGoesOnBefore = clock + duration / 2;
  state.nextStamp = stamp + duration;
  if (state.chaseArmed) chase_step(state, fps, stamp, clock);

  ClipVoice& voice = state.voice;
  const TimecodeMapping mapping = timecode_mapping(state, fps);
  // Where this buffer begins: the MTC sender times each quarter frame from it and the stamp.
  const double startFrames = std::max(mapping.at(voice.position), 0.0);
  const std::size_t blockSamples = RenderBlock::kFrames * channels;
  float peak = 0.0f;
  std::uint64_t ltcFrames = 0;
  for (std::size_t first = 0; first < buffer.size(); first += blockSamples) {
    const std::span<Sample> out = buffer.subspan(first, std::min(blockSamples, buffer.size() - first));
    ltcFrames += render_block(state, mapping, (out.size() + channels - 1) / channels);
    peak = std::max(peak, Store(config, state.block, channels, out));
  }

  SharedTimecode& timecode = *state.timecode;
  const double tc = std::max(mapping.at(voice.position), 0.0);
  publish_output_timecode(timecode, OutputTimecode{
                                        .quarters = saturating_floor(4.0 * tc),
                                        .frames = saturating_floor(tc),
                                        .jump = state.jumpCounter,
                                        .rate = config.rate,
                                        .rolling = voice.playing,
                                        .stamp = stamp,
                                        .startFrames = startFrames,
                                    });
  timecode.ltcSamples.fetch_add(ltcFrames, std::memory_order_relaxed);
  publish_output_status(*state.status, voice.cueId, saturating_floor(voice.position), peak, voice.playing);
  state.status->pending.fetch_sub(taken, std::memory_order_acq_rel);
}

}  // namespace

OutputCallbackState make_output_callback_state(const RenderConfig& config, std::shared_ptr<EngineCommandQueue> commands,
                                               std::shared_ptr<SharedOutputStatus> status,
                                               std::shared_ptr<SharedTimecode> timecode, std::uint16_t channels,
                                               std::uint32_t outputRate) {
  OutputCallbackState state;
  state.config = config;
  state.voice.gain = config.volume;
  state.commands = std::move(commands);
  state.status = std::move(status);
  state.timecode = std::move(timecode);
  state.channels = channels;
  state.outputRate = outputRate;
  return state;
}

void apply_engine_command(OutputCallbackState& state, EngineCommand& command) noexcept {
  ClipVoice& voice = state.voice;
  const auto to_start = [&] {
    voice.position = static_cast<double>(voice.region.start);
    voice.stopRampLength = 0;
  };
  if (command.kind != EngineCommandKind::Gain) {
    state.chaseFollowing = false;
    state.chaseEnded = false;
  }
  switch (command.kind) {
    case EngineCommandKind::Load:
      // The engine thread still holds the previous source, so this swap never frees it here.
      voice.source.swap(command.source);
      voice.region = command.region;
      voice.cueId = command.value;
      voice.playing = false;
      voice.looped = command.looped;
      to_start();
      ++state.jumpCounter;
      state.chaseArmed = false;
      break;
    case EngineCommandKind::Play:
      if (voice.source) {
        if (voice.position >= static_cast<double>(voice.region.end))
          voice.position = static_cast<double>(voice.region.start);
        voice.stopRampLength = 0;
        voice.playing = true;
      }
      state.chaseArmed = true;
      break;
    case EngineCommandKind::Pause:
      voice.playing = false;
      state.chaseArmed = false;
      break;
    case EngineCommandKind::Stop:
      voice.playing = false;
      to_start();
      ++state.jumpCounter;
      state.chaseArmed = false;
      break;
    case EngineCommandKind::Seek:
      seek_clip(voice, command.value);
      ++state.jumpCounter;
      state.chaseArmed = false;
      break;
    case EngineCommandKind::Gain:
      voice.gain = command.gain;
      break;
    case EngineCommandKind::Fade:
      if (command.value > 0) {
        // A fade asked for while one runs goes on down from the level that one has reached.
        const std::uint64_t remaining =
            voice.stopRampLength == 0
                ? command.value
                : std::max<std::uint64_t>(1, command.value * voice.stopRampRemaining / voice.stopRampLength);
        voice.stopRampRemaining = remaining;
        voice.stopRampLength = command.value;
      } else {
        voice.playing = false;
        to_start();
      }
      state.chaseArmed = false;
      break;
  }
}

void render_output_f32(OutputCallbackState& state, std::span<float> buffer) noexcept {
  render_output<float, store_block_f32>(state, buffer);
}

void render_output_i16(OutputCallbackState& state, std::span<std::int16_t> buffer) noexcept {
  render_output<std::int16_t, store_block_i16>(state, buffer);
}

void render_output_u16(OutputCallbackState& state, std::span<std::uint16_t> buffer) noexcept {
  render_output<std::uint16_t, store_block_u16>(state, buffer);
}

void on_output_error(SharedOutputStatus& status, SharedTimecode& timecode, std::string_view) noexcept {
  status.fault.store(true, std::memory_order_release);
  timecode.fault.store(true, std::memory_order_release);
}

}  // namespace lumetra
