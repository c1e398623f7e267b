#pragma once

// What the suites on real devices send an engine: a stereo test clip and the Load + Play of a cue.

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/engine_start.hpp"
#include "engine/send_engine_command.hpp"

namespace lumetra::test {

/// Two sines (440 Hz at 0.5 left, 660 Hz at 0.4 right) of `frames` frames at `rate`.
inline std::shared_ptr<const DecodedSource> stereo_tones(std::size_t frames, std::uint32_t rate) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    samples[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t + 0.3));
    samples[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 660 * t + 0.7));
  }
  return std::make_shared<const DecodedSource>(DecodedSource{SampleStore(std::move(samples)), rate, 2});
}

inline std::expected<void, std::string> send(EngineHandle& engine, EngineCommand command) {
  return send_engine_command(*engine.requests, *engine.statusBlock, std::move(command));
}

/// Loads `clip` with `region` as cue 3 and plays it.
inline std::expected<void, std::string> launch(EngineHandle& engine, std::shared_ptr<const DecodedSource> clip,
                                               Region region, bool looped = false) {
  auto loaded = send(engine, EngineCommand{.kind = EngineCommandKind::Load, .looped = looped, .value = 3,
                                           .region = region, .source = std::move(clip)});
  if (!loaded) return loaded;
  return send(engine, EngineCommand{.kind = EngineCommandKind::Play});
}

}  // namespace lumetra::test
