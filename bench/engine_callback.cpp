// One 256-frame block of the output callback at 48 kHz: a looped stereo clip inside both fades,
// with LTC on a third channel. Reported as the share of the block's real-time budget (target: a mean of
// at most 0.1 %, and at most twice the same arithmetic in a bare loop).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "engine/engine_command_queue.hpp"
#include "render/output_callback.hpp"

namespace {

using namespace lumetra;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 256;
constexpr std::uint16_t kChannels = 3;
constexpr double kBudgetSeconds = double(kFrames) / kRate;

void OutputCallbackBlock(benchmark::State& bench) {
  std::vector<float> samples(2 * 10 * kRate);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 200) / 200.0f - 0.5f;
  auto source = std::make_shared<const DecodedSource>(DecodedSource{SampleStore(std::move(samples)), 44100, 2});

  RenderConfig config;
  config.ltcOutput = true;
  config.ltcOutputChannel = 2;
  config.rate = 1;
  auto queue = std::make_shared<EngineCommandQueue>();
  auto status = std::make_shared<SharedOutputStatus>();
  auto timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
  OutputCallbackState state = make_output_callback_state(config, queue, status, timecode, kChannels, kRate);
  // Fades cover the whole clip so every frame pays for both; 44.1 kHz makes every frame interpolate.
  const std::uint64_t frames = source->frames();
  queue->try_push(EngineCommand{.kind = EngineCommandKind::Load,
                                .looped = true,
                                .value = 1,
                                .region = {0, frames, frames, frames},
                                .source = source});
  queue->try_push(EngineCommand{.kind = EngineCommandKind::Play});

  std::vector<float> buffer(kFrames * kChannels);
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : bench) {
    render_output_f32(state, buffer);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
  // Time per block against the block's own duration, in percent.
  bench.counters["budget_pct"] = 100.0 * elapsed.count() / (double(bench.iterations()) * kBudgetSeconds);
  bench.counters["target_pct"] = 0.1;
}
BENCHMARK(OutputCallbackBlock);

}  // namespace

BENCHMARK_MAIN();
