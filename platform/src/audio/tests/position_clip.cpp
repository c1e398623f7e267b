/*
 * Writes each frame's index into its two samples and reads a recording back frame by frame. The
 * reader compares each decoded index with the last one heard: a jump forward is a loss, a step
 * back a repeat, and zeros between clip frames a delay.
 */
#include "position_clip.hpp"

#include <cmath>
#include <optional>

namespace lumetra::test {
namespace {

constexpr double kStep = 1.0 / (1 << 17);

std::optional<std::size_t> decode(float left, float right, float gain) {
  const double low = left / (gain * kStep);
  const double high = right / (gain * kStep);
  if (low != std::floor(low) || high != std::floor(high) || low < 1 || low > 65536 || high < 1) return std::nullopt;
  // Frame 70000 is written as 4465 steps left and 2 right, and (2 - 1) << 16 | 4464 gives 70000
  // again.
  return (static_cast<std::size_t>(high) - 1) << 16 | (static_cast<std::size_t>(low) - 1);
}

void add(PlaybackFaults::Count& count, std::size_t frames) {
  ++count.stretches;
  count.frames += frames;
}

}  // namespace

std::vector<float> position_clip(std::size_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    // The + 1 keeps frame 0 from looking like silence.
    samples[2 * i] = static_cast<float>(static_cast<double>((i & 0xFFFF) + 1) * kStep);
    samples[2 * i + 1] = static_cast<float>(static_cast<double>((i >> 16) + 1) * kStep);
  }
  return samples;
}

PlaybackFaults analyse_playback(const std::vector<float>& recording, std::size_t clip_frames, float gain) {
  PlaybackFaults faults;
  std::optional<std::size_t> previous;
  std::size_t silence = 0;
  std::size_t foreign = 0;
  for (std::size_t at = 0; at + 1 < recording.size(); at += 2) {
    if (recording[at] == 0.0f && recording[at + 1] == 0.0f) {
      ++silence;
      continue;
    }
    const auto index = decode(recording[at], recording[at + 1], gain);
    if (!index || *index >= clip_frames) {
      ++foreign;
      continue;
    }
    if (!previous) {
      if (*index > 0) add(faults.lost, *index);
    } else {
      // Silence that follows the clip's last frame is not a delay.
      if (silence > 0 && *previous + 1 < clip_frames) add(faults.delayed, silence);
      if (foreign > 0) add(faults.foreign, foreign);
      // After frame 99, hearing 105 loses 5 frames (100 to 104), while hearing 97 repeats 3 (97 to
      // 99).
      if (*index > *previous + 1) add(faults.lost, *index - *previous - 1);
      if (*index <= *previous) add(faults.repeated, *previous - *index + 1);
    }
    ++faults.heard;
    previous = index;
    silence = foreign = 0;
  }
  // A recording without any clip frame counts as one lost stretch of the whole clip.
  if (!previous) add(faults.lost, clip_frames);
  else if (*previous + 1 < clip_frames) add(faults.lost, clip_frames - 1 - *previous);
  return faults;
}

std::string PlaybackFaults::text() const {
  auto part = [](const char* name, const Count& count) {
    return std::string(name) + " " + std::to_string(count.stretches) + " (" + std::to_string(count.frames) + " frames)";
  };
  return part("lost", lost) + ", " + part("repeated", repeated) + ", " + part("delayed", delayed) + ", " +
         part("foreign", foreign) + "; " + std::to_string(heard) + " frames heard";
}

}  // namespace lumetra::test
