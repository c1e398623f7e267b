#pragma once

#include <cstdint>

namespace lumetra {

/// Which timecode input playback follows.
enum class ChaseMode : std::uint8_t { Off, Mtc, Ltc };

/// The settings values the output callback reads, copied once when the stream is built so the
/// callback never touches a text or a container.
struct RenderConfig {
  std::uint64_t offsetFrames = 0;
  std::uint64_t timeoutMs = 500;
  float ltcLevel = 0.2f;
  std::uint16_t ltcOutputChannel = 1;
  bool relativeToIn = true;
  bool ltcOutput = false;
  /// Timecode rate index 0..3.
  std::uint8_t rate = 1;
  std::uint16_t musicLeft = 0;
  std::uint16_t musicRight = 1;
  ChaseMode chase = ChaseMode::Off;
  /// Playback volume, the clip gain before any Gain command.
  float volume = 0.75f;
};

}  // namespace lumetra
