#include "render/clip_voice.hpp"

#include <algorithm>

namespace lumetra {

namespace {

// Frame numbers of a loaded clip never exceed its sample count, far below 2^63, so the signed
// conversions (one instruction each on x86-64, unlike the unsigned ones) are exact here.
double to_position(std::uint64_t frame) noexcept { return static_cast<double>(static_cast<std::int64_t>(frame)); }
std::uint64_t to_frame(double position) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(position));
}

// clamp(distance / length, 0, 1) of a fade, or 1 without one, in double precision (the caller takes
// it as f32). No early exit past the fade's end: the quotient is at least 1 there and clamps to
// exactly 1. min(max(...)) gives clamp's result for every input, NaN included, and unlike clamp's
// branches it runs several frames at a time.
struct Fade {
  bool present;
  double span;

  explicit Fade(std::uint64_t length) noexcept : present(length > 0), span(length > 0 ? to_position(length) : 1.0) {}
  double at(double distance) const noexcept { return present ? std::min(std::max(distance / span, 0.0), 1.0) : 1.0; }
};

// The parts of a voice that move from frame to frame, held apart from the voice while a block is
// walked: in locals the compiler keeps them in registers instead of storing and reloading the
// position around every write to the block.
struct Motion {
  double position;
  std::uint64_t stopRampRemaining;
  std::uint64_t stopRampLength;
  bool playing;
  bool looped;

  Motion(const ClipVoice& voice, bool wrapsAtOut) noexcept
      : position(voice.position),
        stopRampRemaining(voice.stopRampRemaining),
        stopRampLength(voice.stopRampLength),
        playing(voice.playing),
        looped(voice.looped && wrapsAtOut) {}
  void store(ClipVoice& voice) const noexcept {
    voice.position = position;
    voice.stopRampRemaining = stopRampRemaining;
    voice.stopRampLength = stopRampLength;
    voice.playing = playing;
  }
};

// What stays fixed while a voice renders: its source, region and gain.
struct ClipFrame {
  const float* samples;
  std::uint64_t channels;
  std::uint64_t right;  // sample offset of the right channel: the left one again for a mono source
  std::uint64_t last;   // OUT - 1, the last frame an interpolation may read
  double start;
  double end;
  Fade fadeIn;
  Fade fadeOut;
  float gain;

  explicit ClipFrame(const ClipVoice& voice) noexcept
      : samples(voice.source->samples.samples.data()),
        channels(voice.source->channels),
        right(voice.source->channels > 1 ? 1 : 0),
        last(voice.region.end - 1),
        start(to_position(voice.region.start)),
        end(to_position(voice.region.end)),
        fadeIn(voice.region.fadeIn),
        fadeOut(voice.region.fadeOut),
        gain(voice.gain) {}

  // One frame's advance. False when the frame finds a clip without loop at OUT: it stops, silent.
  // `step` is the advance per output frame in source frames.
  bool advance(Motion& motion, double step, double& read, float& ramp) const noexcept {
    if (motion.position >= end) {
      if (!motion.looped) {
        motion.playing = false;
        return false;
      }
      motion.position = start;
    }
    read = motion.position;
    ramp = 1.0f;  // a factor of exactly 1 leaves the gain's bits as they are
    if (motion.stopRampLength > 0) {
      ramp = static_cast<float>(motion.stopRampRemaining) / static_cast<float>(motion.stopRampLength);
    }
    motion.position = std::min(motion.position + step, end);
    if (motion.position >= end && !motion.looped) motion.playing = false;
    if (motion.stopRampLength > 0) {
      const std::uint64_t before = motion.stopRampRemaining;
      motion.stopRampRemaining = before > 0 ? before - 1 : 0;
      if (before <= 1) {
        motion.playing = false;
        motion.stopRampLength = 0;
      }
    }
    return true;
  }

  // The gain of a frame from its two fade factors and stop-ramp factor.
  float gain_of(double fadeInFactor, double fadeOutFactor, float ramp) const noexcept {
    return gain * static_cast<float>(fadeInFactor) * static_cast<float>(fadeOutFactor) * ramp;
  }

  // Linear interpolation between the frame at the read position and the next, times the frame's gain.
  std::pair<float, float> render(double read, float g) const noexcept {
    const std::uint64_t i = to_frame(read);
    const std::uint64_t j = std::min(last, i + 1);
    const float frac = static_cast<float>(read - to_position(i));
    const float* a = samples + i * channels;
    const float* b = samples + j * channels;
    return {(a[0] * (1.0f - frac) + b[0] * frac) * g, (a[right] * (1.0f - frac) + b[right] * frac) * g};
  }
};

double clip_step(const ClipVoice& voice, std::uint32_t outputRate) noexcept {
  return static_cast<double>(voice.source->sample_rate) / outputRate;
}

}  // namespace

ClipWalk walk_clip(ClipVoice& voice, std::uint32_t outputRate, const std::atomic<bool>& stop, std::size_t frames,
                   RenderBlock& block, bool wrapsAtOut) noexcept {
  ClipWalk walk;
  if (!voice.source) {
    // Nothing sounds and nothing moves: the frames stay live as long as the voice plays.
    while (walk.live < frames && voice.playing) {
      if (stop.load(std::memory_order_relaxed)) voice.playing = false;
      if (voice.playing) block.timecode[walk.live++] = voice.position;
    }
    return walk;
  }
  const ClipFrame clip(voice);
  const double step = clip_step(voice, outputRate);
  Motion motion(voice, wrapsAtOut);
  for (std::size_t k = 0; k < frames; ++k) {
    if (stop.load(std::memory_order_relaxed)) motion.playing = false;
    if (!motion.playing) break;
    block.timecode[k] = motion.position;
    walk.live = k + 1;
    if (!clip.advance(motion, step, block.read[k], block.gain[k])) break;
    walk.voiced = k + 1;
  }
  motion.store(voice);
  return walk;
}

void render_clip_block(const ClipVoice& voice, std::size_t voiced, std::size_t frames, RenderBlock& block) noexcept {
  if (voiced > 0) {
    const ClipFrame clip(voice);
    // Fades, gains and samples in loops of their own: the first two read no table and convert
    // nothing in the same loop as a comparison, so the compiler runs them several frames at a time.
    for (std::size_t k = 0; k < voiced; ++k) {
      block.fadeIn[k] = clip.fadeIn.at(block.read[k] - clip.start);
      block.fadeOut[k] = clip.fadeOut.at(clip.end - block.read[k]);
    }
    for (std::size_t k = 0; k < voiced; ++k) block.gain[k] = clip.gain_of(block.fadeIn[k], block.fadeOut[k], block.gain[k]);
    for (std::size_t k = 0; k < voiced; ++k) {
      const auto [left, right] = clip.render(block.read[k], block.gain[k]);
      block.left[k] = left;
      block.right[k] = right;
    }
  }
  std::fill(block.left.begin() + voiced, block.left.begin() + frames, 0.0f);
  std::fill(block.right.begin() + voiced, block.right.begin() + frames, 0.0f);
}

std::pair<float, float> next_clip_frame(ClipVoice& voice, std::uint32_t outputRate) noexcept {
  if (!voice.playing || !voice.source) return {0.0f, 0.0f};
  const ClipFrame clip(voice);
  double read = 0.0;
  float ramp = 1.0f;
  Motion motion(voice, true);
  const bool sounds = clip.advance(motion, clip_step(voice, outputRate), read, ramp);
  motion.store(voice);
  if (!sounds) return {0.0f, 0.0f};
  return clip.render(read, clip.gain_of(clip.fadeIn.at(read - clip.start), clip.fadeOut.at(clip.end - read), ramp));
}

void seek_clip(ClipVoice& voice, std::uint64_t frame) noexcept {
  voice.position = static_cast<double>(std::clamp(frame, voice.region.start, voice.region.end));
  voice.stopRampLength = 0;
}

}  // namespace lumetra
