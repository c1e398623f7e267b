#include "render/output_callback.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/shared_output_status.hpp"
#include "engine/shared_timecode.hpp"
#include "ltc/ltc_frame_cache.hpp"
#include "render/chase.hpp"
#include "timecode/rate_table.hpp"

namespace lumetra {

namespace {

constexpr std::uint32_t kMaxCommandsPerCallback = 128;

struct StoreF32 {
  static float store(float v) noexcept { return v; }
};

struct StoreI16 {
  static std::int16_t store(float v) noexcept {
    if (std::isnan(v)) return 0;
    return static_cast<std::int16_t>(std::clamp(v * 32768.0f, -32768.0f, 32767.0f));
  }
};

struct StoreU16 {
  static std::uint16_t store(float v) noexcept {
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(StoreI16::store(v)) + 32768);
  }
};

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

template <class Store, class Sample>
void render_output(OutputCallbackState& state, std::span<Sample> buffer) noexcept {
  std::uint32_t taken = 0;
  while (taken < kMaxCommandsPerCallback) {
    std::optional<EngineCommand> command = state.commands->try_pop();
    if (!command) break;
    apply_engine_command(state, *command);
    ++taken;
  }

  const RenderConfig& config = state.config;
  const double fps = rate_fps(config.rate);
  // One clock reading per callback: the chase step's present, and the stamp of this buffer's start.
  const std::uint64_t stamp = std::max<std::uint64_t>(state.clock(*state.timecode), 1);
  if (state.chaseArmed) chase_step(state, fps, stamp);

  ClipVoice& voice = state.voice;
  const TimecodeMapping mapping = timecode_mapping(state, fps);
  // Where this buffer begins: the MTC sender times each quarter frame from it and the stamp.
  const double startFrames = std::max(mapping.at(voice.position), 0.0);
  const SharedOutputStatus& status = *state.status;
  const bool mono = config.musicLeft == config.musicRight;
  const std::size_t channels = std::max<std::size_t>(state.channels, 1);
  float peak = 0.0f;
  std::uint64_t ltcFrames = 0;

  for (std::size_t first = 0; first < buffer.size(); first += channels) {
    if (status.fault.load(std::memory_order_relaxed)) voice.playing = false;
    float ltc = 0.0f;
    if (config.ltcOutput && voice.playing) {
      ++ltcFrames;
      ltc = ltc_level_at(state.ltcCache, std::max(mapping.at(voice.position), 0.0), config.rate) * config.ltcLevel;
    }
    auto [left, right] = next_clip_frame(voice, state.outputRate);
    if (mono) left = (left + right) * 0.5f;

    const std::size_t last = std::min(first + channels, buffer.size());
    for (std::size_t index = first; index < last; ++index) {
      const std::size_t channel = index - first;
      float value = 0.0f;
      if (config.ltcOutput && channel == config.ltcOutputChannel)
        value = ltc;
      else if (channel == config.musicLeft)
        value = left;
      else if (channel == config.musicRight)
        value = right;
      const float magnitude = std::fabs(value);
      if (magnitude > peak) peak = magnitude;
      buffer[index] = Store::store(std::clamp(value, -1.0f, 1.0f));
    }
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
        voice.stopRampRemaining = command.value;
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
  render_output<StoreF32>(state, buffer);
}

void render_output_i16(OutputCallbackState& state, std::span<std::int16_t> buffer) noexcept {
  render_output<StoreI16>(state, buffer);
}

void render_output_u16(OutputCallbackState& state, std::span<std::uint16_t> buffer) noexcept {
  render_output<StoreU16>(state, buffer);
}

void on_output_error(SharedOutputStatus& status, SharedTimecode& timecode, std::string_view) noexcept {
  status.fault.store(true, std::memory_order_release);
  timecode.fault.store(true, std::memory_order_release);
}

}  // namespace lumetra
