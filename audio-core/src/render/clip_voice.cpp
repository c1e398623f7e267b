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

// clamp(distance / length, 0, 1) of a fade; past its end the division is skipped, the result is 1 all the same.
float fade_factor(double distance, std::uint64_t length) noexcept {
  if (length == 0) return 1.0f;
  const double span = to_position(length);
  if (distance >= span) return 1.0f;
  return static_cast<float>(std::clamp(distance / span, 0.0, 1.0));
}

}  // namespace

std::pair<float, float> next_clip_frame(ClipVoice& voice, std::uint32_t outputRate) noexcept {
  if (!voice.playing || !voice.source) return {0.0f, 0.0f};
  const Region& region = voice.region;
  const double start = to_position(region.start);
  const double end = to_position(region.end);
  if (voice.position >= end) {
    if (!voice.looped) {
      voice.playing = false;
      return {0.0f, 0.0f};
    }
    voice.position = start;
  }

  const std::uint64_t i = to_frame(voice.position);
  const std::uint64_t j = std::min(region.end - 1, i + 1);
  const float fadeIn = fade_factor(voice.position - start, region.fadeIn);
  const float fadeOut = fade_factor(end - voice.position, region.fadeOut);
  float g = voice.gain * fadeIn * fadeOut;
  if (voice.stopRampLength > 0) {
    g *= static_cast<float>(voice.stopRampRemaining) / static_cast<float>(voice.stopRampLength);
  }

  const DecodedSource& source = *voice.source;
  const float* s = source.samples.samples.data();
  const std::uint64_t ch = source.channels;
  const std::uint64_t right = ch > 1 ? 1 : 0;
  const float frac = static_cast<float>(voice.position - to_position(i));
  const float left = (s[i * ch] * (1.0f - frac) + s[j * ch] * frac) * g;
  const float rightSample = (s[i * ch + right] * (1.0f - frac) + s[j * ch + right] * frac) * g;

  voice.position = std::min(voice.position + static_cast<double>(source.sample_rate) / outputRate, end);
  if (voice.position >= end && !voice.looped) voice.playing = false;

  if (voice.stopRampLength > 0) {
    const std::uint64_t before = voice.stopRampRemaining;
    voice.stopRampRemaining = before > 0 ? before - 1 : 0;
    if (before <= 1) {
      voice.playing = false;
      voice.stopRampLength = 0;
    }
  }
  return {left, rightSample};
}

void seek_clip(ClipVoice& voice, std::uint64_t frame) noexcept {
  voice.position = static_cast<double>(std::clamp(frame, voice.region.start, voice.region.end));
  voice.stopRampLength = 0;
}

}  // namespace lumetra
