#pragma once

// A position-encoded clip and what a recording of it shows: every frame carries its own index, so a
// lost, repeated or delayed frame is told apart, as a sine alone cannot.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumetra::test {

/// `frames` interleaved stereo frames; frame i is ((i & 0xFFFF) + 1, (i >> 16) + 1) / 2^17, exact in
/// 32-bit float and after a gain of few significant bits.
std::vector<float> position_clip(std::size_t frames);

/// Stretches of faults in a recording of the clip, each with the frames it spans.
struct PlaybackFaults {
  struct Count {
    std::size_t stretches = 0;
    std::size_t frames = 0;
  };
  Count lost;      // clip frames skipped
  Count repeated;  // clip frames played again
  Count delayed;   // exact silence inside the clip: the queue ran dry
  Count foreign;   // frames that are neither silence nor the clip
  std::size_t heard = 0;

  std::size_t total() const { return lost.stretches + repeated.stretches + delayed.stretches + foreign.stretches; }
  std::string text() const;
};

/// Reads an interleaved stereo recording of `position_clip(clip_frames)` played at `gain`.
PlaybackFaults analyse_playback(const std::vector<float>& recording, std::size_t clip_frames, float gain);

}  // namespace lumetra::test
