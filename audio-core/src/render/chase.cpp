#include "render/chase.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/shared_timecode.hpp"
#include "timecode/rate_table.hpp"

namespace lumetra {

namespace {

// The LTC word is read out only after its last bit, one frame after the address it carries began.
constexpr double kLtcReadoutFrames = 1.0;

std::uint64_t nearest_frame(double x) noexcept {
  const double rounded = std::round(x);
  if (!(rounded > 0.0)) return 0;
  constexpr double limit = 18446744073709551615.0;
  return rounded >= limit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(rounded);
}

// A rolling MTC reading leads the source by a quarter frame: it is published on a cycle's last
// quarter frame with the position two frames on, a quarter frame before those two frames are over.
constexpr double kMtcReadingLeadFrames = 0.25;

// A voice following from further than this off the source for longer than kSettleFrames settles
// back onto the target, though short of the resync threshold: after a stall the voice can come out
// most of a frame off and would otherwise stay there for as long as the input runs.
constexpr double kSettleErrorFrames = 0.5;
constexpr double kSettleFrames = 3.0;

// A clip that played to OUT while following has sounded its end; a target still short of OUT (a
// slower source) would otherwise seek back and play the end a second time. It stays ended until the
// target moves to another place: a locate, a move back by more than the resync threshold, or the
// target leaving for before IN (handled by the caller).
bool holds_ended_clip(OutputCallbackState& state, double target, double threshold, bool locate) noexcept {
  const ClipVoice& voice = state.voice;
  if (state.chaseFollowing && !voice.playing &&
      voice.position >= static_cast<double>(voice.region.end)) {
    state.chaseEnded = true;
    state.chaseEndedTarget = target;
  }
  if (!state.chaseEnded) return false;
  if (!locate && target >= state.chaseEndedTarget - threshold) {
    state.chaseEndedTarget = std::max(state.chaseEndedTarget, target);
    return true;
  }
  state.chaseEnded = false;
  return false;
}

// A following voice close to OUT plays on to it when the target passes OUT a little ahead of it (the
// reading's jitter, a faster source): the end of the cue is heard in full. A target further on than
// a resync would reach is another place.
bool plays_on_to_out(const OutputCallbackState& state, double target, double threshold) noexcept {
  const ClipVoice& voice = state.voice;
  return state.chaseFollowing && voice.playing && target - voice.position <= 2.0 * threshold;
}

// Whether the voice has stood more than kSettleErrorFrames off the source (`error`, in source frames)
// for kSettleFrames while following; `now` is the callback's clock reading.
bool settles_back(OutputCallbackState& state, double error, double clipRate, double fps, std::uint64_t now) noexcept {
  if (!state.chaseFollowing || !state.voice.playing || error <= kSettleErrorFrames * clipRate / fps) {
    state.chaseOffSince = 0;
    return false;
  }
  if (state.chaseOffSince == 0) {
    state.chaseOffSince = now;
    return false;
  }
  return static_cast<double>(now - state.chaseOffSince) >= kSettleFrames / fps * 1e9;
}

}  // namespace

void chase_step(OutputCallbackState& state, double fps, std::uint64_t now, std::uint64_t clock) noexcept {
  const RenderConfig& config = state.config;
  if (!state.chaseArmed || config.chase == ChaseMode::Off) return;
  const bool ltc = config.chase == ChaseMode::Ltc;
  const TimecodeInputReading reading = read_timecode_slot(ltc ? state.timecode->ltc : state.timecode->mtc);

  // A word stamped within this cycle's input buffer can lie up to a buffer after the output's present.
  // `now` is when the buffer begins to play, which can lie ahead of the clock; the reading's freshness is
  // judged on the clock, its extrapolation runs to `now`.
  const double age = static_cast<double>(now) - static_cast<double>(reading.timestamp);
  const double ageOnClock = static_cast<double>(clock) - static_cast<double>(reading.timestamp);
  const std::uint64_t timeoutNs = config.timeoutMs > std::numeric_limits<std::uint64_t>::max() / 1'000'000
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : config.timeoutMs * 1'000'000;
  ClipVoice& voice = state.voice;
  const bool fresh =
      reading.timestamp != 0 && ageOnClock <= static_cast<double>(timeoutNs) && (reading.rate & 3) == config.rate;
  if (!fresh) {
    voice.playing = false;
    state.chaseFollowing = false;
    return;
  }
  if (!voice.source) return;

  double tc = static_cast<double>(reading.frames);
  if (reading.rolling) {
    tc += age / 1e9 * fps;
    if (ltc) tc += kLtcReadoutFrames;
  }
  // Timecode runs round a 24-hour day, so the input's distance past the offset is taken round it too: a
  // clip chased across midnight follows on, and an input short of the offset (a pre-roll) lies most of a
  // day on, past OUT, so it pauses the clip as any input outside IN..OUT does, also when IN is the
  // source's first frame.
  const double day = rate_frames_per_day(config.rate);
  double sinceOffset = std::fmod(tc - static_cast<double>(config.offsetFrames), day);
  if (sinceOffset < 0.0) sinceOffset += day;
  const double clipRate = voice.source->sample_rate;
  double target = sinceOffset / fps * clipRate;
  if (config.relativeToIn) target += static_cast<double>(voice.region.start);

  if (target < static_cast<double>(voice.region.start)) {
    voice.playing = false;
    state.chaseFollowing = false;
    state.chaseEnded = false;  // before IN: coming back is another place
    state.lastChaseTimestamp = reading.timestamp;
    return;
  }

  const double threshold = 0.75 * clipRate / fps;
  const bool locate = !reading.rolling && reading.timestamp != state.lastChaseTimestamp;
  if (holds_ended_clip(state, target, threshold, locate)) {
    voice.playing = false;
    state.chaseFollowing = false;
    state.lastChaseTimestamp = reading.timestamp;
    return;
  }
  if (target >= static_cast<double>(voice.region.end)) {
    const bool playsOn = reading.rolling && plays_on_to_out(state, target, threshold);
    voice.playing = playsOn;
    state.chaseFollowing = playsOn;
    state.chaseOffSince = 0;
    state.lastChaseTimestamp = reading.timestamp;
    return;
  }

  // A paused voice re-syncs when the input starts rolling; a parked one only on a new locate message,
  // so reading the same locate again neither moves it nor counts a jump.
  const double error = std::fabs(voice.position - target);
  const double lead = !ltc && reading.rolling ? kMtcReadingLeadFrames * clipRate / fps : 0.0;
  const bool settle = settles_back(state, std::fabs(voice.position - (target - lead)), clipRate, fps, now);
  const bool resync = (!voice.playing && reading.rolling) || error > threshold || locate || settle;
  if (resync) {
    seek_clip(voice, nearest_frame(target));
    ++state.jumpCounter;
    state.chaseOffSince = 0;
  }
  voice.playing = reading.rolling;
  state.chaseFollowing = voice.playing;
  state.lastChaseTimestamp = reading.timestamp;
}

}  // namespace lumetra
