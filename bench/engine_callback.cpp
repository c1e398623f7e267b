// One 256-frame block of the output callback at 48 kHz: a looped stereo 44.1 kHz clip inside both
// fades, with LTC on a third channel, against the same arithmetic written as one bare loop. Both run
// in alternating rounds of the same process; the bare loop's samples are checked to be the
// callback's, bit for bit, before anything is timed. Targets: the mean block at most 0.1 % of its
// real-time budget and at most 2 x the bare loop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_command_queue.hpp"
#include "ltc/ltc_frame_cache.hpp"
#include "render/output_callback.hpp"

namespace {

using namespace lumetra;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 256;
constexpr std::uint16_t kChannels = 3;
constexpr double kBudgetSeconds = double(kFrames) / kRate;
constexpr int kRounds = 7;
constexpr int kBlocksPerRound = 20000;
constexpr double kTargetBudgetPct = 0.1;
constexpr double kTargetRatio = 2.0;

std::shared_ptr<const DecodedSource> make_clip() {
  std::vector<float> samples(2 * 10 * 44100);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 200) / 200.0f - 0.5f;
  return std::make_shared<const DecodedSource>(DecodedSource{SampleStore(std::move(samples)), 44100, 2});
}

RenderConfig bench_config() {
  RenderConfig config;
  config.ltcOutput = true;
  config.ltcOutputChannel = 2;
  config.rate = 1;
  return config;
}

// The real callback on a looped clip whose fades cover all of it, so every frame pays for both;
// 44.1 kHz on a 48 kHz device makes every frame interpolate.
struct Callback {
  std::shared_ptr<EngineCommandQueue> queue = std::make_shared<EngineCommandQueue>();
  std::shared_ptr<SharedOutputStatus> status = std::make_shared<SharedOutputStatus>();
  std::shared_ptr<SharedTimecode> timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
  OutputCallbackState state;

  explicit Callback(const std::shared_ptr<const DecodedSource>& clip)
      : state(make_output_callback_state(bench_config(), queue, status, timecode, kChannels, kRate)) {
    const std::uint64_t frames = clip->frames();
    queue->try_push(EngineCommand{.kind = EngineCommandKind::Load,
                                  .looped = true,
                                  .value = 1,
                                  .region = {0, frames, frames, frames},
                                  .source = clip});
    queue->try_push(EngineCommand{.kind = EngineCommandKind::Play});
  }
  float block(std::span<float> buffer) {
    render_output_f32(state, buffer);
    return read_output_snapshot(*status).peak;
  }
};

// The same per-frame arithmetic with nothing around it: no commands, no state machine, no
// publication; only the looped clip of the benchmark, LTC on channel 2.
struct BareLoop {
  const float* samples;
  double end;
  double step = 44100.0 / kRate;
  double fps = 25.0;
  float gain = RenderConfig{}.volume;
  float ltcLevel = RenderConfig{}.ltcLevel;
  std::uint64_t last;
  double position = 0.0;
  std::int64_t ltcFrame = -1;
  float levels[160] = {};

  explicit BareLoop(const DecodedSource& clip)
      : samples(clip.samples.samples.data()), end(double(clip.frames())), last(clip.frames() - 1) {}

  void build_word(std::int64_t n) {
    const auto word = build_ltc_word(std::uint64_t(n), 1);
    float level = 1.0f;
    for (std::size_t k = 0; k < word.size(); ++k) {
      levels[2 * k] = -level;
      if (word[k] == 0) level = -level;
      levels[2 * k + 1] = level;
    }
    ltcFrame = n;
  }

  float block(std::span<float> out) {
    // One running maximum per channel, so the three do not wait on each other.
    float peaks[3] = {};
    for (std::size_t k = 0; k < kFrames; ++k) {
      const double x = std::max(position / 44100.0 * fps, 0.0);
      const auto n = std::int64_t(x);
      if (n != ltcFrame) build_word(n);
      const float ltc = levels[std::min<std::size_t>(std::size_t((x - double(n)) * 160), 159)] * ltcLevel;

      if (position >= end) position = 0.0;
      const auto i = std::uint64_t(std::int64_t(position));
      const std::uint64_t j = std::min(last, i + 1);
      const float fadeIn = float(std::clamp(position / end, 0.0, 1.0));
      const float fadeOut = float(std::clamp((end - position) / end, 0.0, 1.0));
      const float g = gain * fadeIn * fadeOut;
      const float frac = float(position - double(std::int64_t(i)));
      const float left = (samples[2 * i] * (1.0f - frac) + samples[2 * j] * frac) * g;
      const float right = (samples[2 * i + 1] * (1.0f - frac) + samples[2 * j + 1] * frac) * g;
      position = std::min(position + step, end);

      const float values[3] = {left, right, ltc};
      for (int c = 0; c < 3; ++c) peaks[c] = std::fabs(values[c]) > peaks[c] ? std::fabs(values[c]) : peaks[c];
      out[3 * k] = std::clamp(left, -1.0f, 1.0f);
      out[3 * k + 1] = std::clamp(right, -1.0f, 1.0f);
      out[3 * k + 2] = std::clamp(ltc, -1.0f, 1.0f);
    }
    return std::max({peaks[0], peaks[1], peaks[2]});
  }
};

// This thread's processor time in seconds: on a machine shared with other work, the time the
// thread waited for a processor is not the renderer's cost.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Seconds per block, the mean over one round.
template <class Renderer>
double mean_block_seconds(Renderer& renderer, std::vector<float>& buffer) {
  const double begin = thread_seconds();
  for (int i = 0; i < kBlocksPerRound; ++i) {
    benchmark::DoNotOptimize(renderer.block(buffer));
    benchmark::ClobberMemory();
  }
  return (thread_seconds() - begin) / kBlocksPerRound;
}

// A loop and a bit of the clip, every sample and peak compared; the renderers go on from there.
bool same_samples(Callback& callback, BareLoop& bare) {
  std::vector<float> a(kFrames * kChannels), b(kFrames * kChannels);
  for (int i = 0; i < 2000; ++i) {
    const float peakA = callback.block(a);
    const float peakB = bare.block(b);
    if (peakA != peakB || !std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
          return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
        })) {
      std::printf("engine_callback: the bare loop differs from the callback in block %d\n", i);
      return false;
    }
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void print_row(const char* name, const std::vector<double>& values, const char* unit, const char* target = nullptr,
               double limit = 0.0) {
  const double middle = median(values);
  std::printf("  %-24s min %6.4f%s  median %6.4f%s", name, *std::min_element(values.begin(), values.end()), unit,
              middle, unit);
  if (target) std::printf("   target <= %s: %s", target, middle <= limit ? "met" : "MISSED");
  std::printf("\n");
}

}  // namespace

int main() {
  const auto clip = make_clip();
  Callback callback(clip);
  BareLoop bare(*clip);
  if (!same_samples(callback, bare)) return 1;

  std::vector<float> buffer(kFrames * kChannels);
  std::vector<double> budget, bareBudget, ratio;
  const std::string loadBefore = load_average();
  for (int round = 0; round < kRounds; ++round) {
    const double seconds = mean_block_seconds(callback, buffer);
    const double bareSeconds = mean_block_seconds(bare, buffer);
    budget.push_back(100.0 * seconds / kBudgetSeconds);
    bareBudget.push_back(100.0 * bareSeconds / kBudgetSeconds);
    ratio.push_back(seconds / bareSeconds);
  }
  std::printf("output callback, %zu frames at %u Hz, stereo clip with fades + LTC; processor time of %d rounds "
              "of %d blocks, load %s -> %s\n",
              kFrames, kRate, kRounds, kBlocksPerRound, loadBefore.c_str(), load_average().c_str());
  print_row("callback, % of budget", budget, " %", "0.1 %", kTargetBudgetPct);
  print_row("bare loop, % of budget", bareBudget, " %");
  print_row("callback / bare loop", ratio, " x", "2 x", kTargetRatio);
  return 0;
}
