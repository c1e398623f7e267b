#pragma once

#include <cstdint>
#include <memory>

#include "engine/region.hpp"
#include "source/decoded_source.hpp"

namespace lumetra {

/// What an engine command does; the values are fixed.
enum class EngineCommandKind : std::uint8_t { Load = 0, Play = 1, Pause = 2, Stop = 3, Seek = 4, Gain = 5, Fade = 6 };

/// One engine command. Fields a kind does not use carry no meaning. Travels unchanged from the
/// command body through the engine thread and the queue into the output callback.
struct EngineCommand {
  EngineCommandKind kind = EngineCommandKind::Play;
  /// Load: wrap to IN at OUT instead of stopping.
  bool looped = false;
  /// Gain: the new clip gain, 0..1.
  float gain = 0.0f;
  /// Load: cue id; Seek: clip frame; Fade: fade length in output frames (0 stops at once).
  std::uint64_t value = 0;
  /// Load: the clip's region in source frames.
  Region region{};
  /// Load only: the audio to play. Whoever discards the command releases it.
  std::shared_ptr<const DecodedSource> source{};
};

}  // namespace lumetra
