#pragma once

// A deterministic playback rig: the real output callback on the offline host, fed through the real
// command queue as the engine thread would feed it.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/engine_command_queue.hpp"
#include "offline_host/offline_audio_host.hpp"
#include "render/output_callback.hpp"

namespace lumetra::test {

inline std::shared_ptr<const DecodedSource> make_source(std::vector<float> samples, std::uint32_t rate,
                                                        std::uint16_t channels) {
  return std::make_shared<const DecodedSource>(DecodedSource{SampleStore(std::move(samples)), rate, channels});
}

/// Mono source whose frame i holds i / 100 (an easy ramp to read back).
inline std::shared_ptr<const DecodedSource> ramp_source(std::size_t frames, std::uint32_t rate = 48000) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i) s[i] = static_cast<float>(i) / 100.0f;
  return make_source(std::move(s), rate, 1);
}

inline std::shared_ptr<const DecodedSource> constant_source(std::size_t frames, float value, std::uint32_t rate = 48000,
                                                            std::uint16_t channels = 1) {
  return make_source(std::vector<float>(frames * channels, value), rate, channels);
}

inline EngineCommand load(std::shared_ptr<const DecodedSource> source, Region region, bool looped = false,
                          std::uint64_t cue = 1) {
  return EngineCommand{
      .kind = EngineCommandKind::Load, .looped = looped, .value = cue, .region = region, .source = source};
}
inline EngineCommand command(EngineCommandKind kind, std::uint64_t value = 0, float gain = 0.0f) {
  return EngineCommand{.kind = kind, .gain = gain, .value = value};
}

/// Default settings with the clip gain at 1, so rendered values read back as the source's.
inline RenderConfig unity_config() {
  RenderConfig config;
  config.volume = 1.0f;
  return config;
}

struct RenderRig {
  std::shared_ptr<EngineCommandQueue> queue = std::make_shared<EngineCommandQueue>();
  std::shared_ptr<SharedOutputStatus> status = std::make_shared<SharedOutputStatus>();
  std::shared_ptr<SharedTimecode> timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
  std::shared_ptr<OutputCallbackState> state;
  OfflineAudioHost host;
  std::unique_ptr<AudioStream> stream;
  /// What the engine thread would retain: every source ever loaded.
  std::vector<std::shared_ptr<const DecodedSource>> retained;

  explicit RenderRig(RenderConfig config = unity_config(), std::uint16_t channels = 2, std::uint32_t rate = 48000,
                     SampleFormat format = SampleFormat::F32)
      : host({OfflineDevice{.name = "offline", .output = DeviceConfig{channels, rate, format}}}) {
    state = std::make_shared<OutputCallbackState>(
        make_output_callback_state(config, queue, status, timecode, channels, rate));
    OutputDataCallback data;
    auto s = state;
    switch (format) {
      case SampleFormat::I16:
        data = [s](std::span<std::int16_t> b) { render_output_i16(*s, b); };
        break;
      case SampleFormat::U16:
        data = [s](std::span<std::uint16_t> b) { render_output_u16(*s, b); };
        break;
      default:
        data = [s](std::span<float> b) { render_output_f32(*s, b); };
        break;
    }
    auto st = status;
    auto tc = timecode;
    auto built = host.build_output_stream(AudioDevice{0}, StreamConfig{channels, rate, std::nullopt}, std::move(data),
                                          [st, tc](std::string_view e) { on_output_error(*st, *tc, e); });
    EXPECT_TRUE(built);
    stream = std::move(*built);
    EXPECT_TRUE(stream->start());
  }

  /// Queues a command the way the engine thread does after its checks.
  void push(EngineCommand c) {
    if (c.source) retained.push_back(c.source);
    status->pending.fetch_add(1);
    ASSERT_FALSE(queue->try_push(std::move(c)));
  }

  std::vector<float> f32(std::size_t frames) { return std::get<std::vector<float>>(*host.render(frames)); }
  std::vector<std::int16_t> i16(std::size_t frames) {
    return std::get<std::vector<std::int16_t>>(*host.render(frames));
  }
  std::vector<std::uint16_t> u16(std::size_t frames) {
    return std::get<std::vector<std::uint16_t>>(*host.render(frames));
  }

  /// Channel `channel` of the interleaved block.
  std::vector<float> channel(const std::vector<float>& block, std::size_t channel) const {
    std::vector<float> out;
    for (std::size_t i = channel; i < block.size(); i += state->channels) out.push_back(block[i]);
    return out;
  }
};

}  // namespace lumetra::test
