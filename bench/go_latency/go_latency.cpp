// GO latency on the JACK server: from send_engine_command(Play) returning to the recording client
// receiving the first non-zero sample, in device buffers and milliseconds (target: p95 at most one buffer
// + 1 ms, the slowest at most two buffers).

#include <algorithm>
#include <cstdio>
#include <thread>
#include <tuple>
#include <vector>

#include "audio/rtaudio_host.hpp"
#include "engine/engine_start.hpp"
#include "engine/send_engine_command.hpp"
#include "jack_rig.hpp"

using namespace lumetra;
using namespace std::chrono_literals;

namespace {

// Clock reading in nanoseconds since the steady_clock epoch. main() subtracts it from
// recorder.first_sound_ns(), so the two have to stay on the same clock for the difference to mean
// anything.
std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::expected<void, std::string> send(EngineHandle& engine, EngineCommand command) {
  return send_engine_command(*engine.requests, *engine.statusBlock, std::move(command));
}

}  // namespace

int main() {
  if (test::shared_jack_server().empty()) {
    std::fprintf(stderr, "no JACK server (JACK_DEFAULT_SERVER unset)\n");
    return 1;
  }
  Settings settings = default_settings();
  settings.audio.outputDevice = "system";
  settings.audio.bufferFrames = 256;
  settings.playback.volume = 1.0f;
  auto engine = start_output_engine(settings, false, [] {
    return std::expected<std::unique_ptr<AudioHost>, std::string>(
        make_rtaudio_host({.api = AudioApi::Jack, .stream_name = "lumetra-go", .connect_ports = false}));
  });
  if (!engine) {
    std::fprintf(stderr, "engine start failed: %s\n", engine.error().c_str());
    return 1;
  }
  test::JackRecorder recorder("go-recorder", 2, 48000 * 120);
  // The host was built with connect_ports off, so the recorder makes the connections. The port
  // names begin with the stream_name given above; renaming one means renaming the other.
  if (!recorder.ok() || !recorder.connect("lumetra-go:outport 0", 0) || !recorder.connect("lumetra-go:outport 1", 1)) {
    std::fprintf(stderr, "recorder could not connect\n");
    return 1;
  }
  recorder.wait_for_frames(4096, 5s);
  // The period comes from the recorder, not from the requested setting: 256 frames give 5.333 ms,
  // hence targets of 6.333 ms for p95 and 10.667 ms for the slowest.
  const double buffer_ms = 1000.0 * recorder.buffer_frames() / 48000.0;

  // A constant 0.5, played below with both fades at 0, is non-zero from its first frame. A tone
  // starting at zero or a fade-in would add its own delay to the measurement.
  auto clip = std::make_shared<const DecodedSource>(DecodedSource{SampleStore(std::vector<float>(48000, 0.5f)), 48000, 1});
  const int xruns_before = recorder.xruns();
  std::vector<double> latencies_ms;
  for (int run = 0; run < 60; ++run) {
    if (!send(*engine, {.kind = EngineCommandKind::Load, .value = 1, .region = {0, 48000, 0, 0}, .source = clip})) return 1;
    std::this_thread::sleep_for(20ms);  // the Load is applied; nothing sounds yet
    // Rearming comes before Play because the wait below takes any non-zero first_sound_ns as this
    // launch's sound.
    recorder.rearm();
    if (!send(*engine, {.kind = EngineCommandKind::Play})) return 1;
    // Read after the send has returned, so the time spent inside send_engine_command is left out.
    const std::int64_t returned = steady_ns();
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (recorder.first_sound_ns() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (recorder.first_sound_ns() == 0) {
      std::fprintf(stderr, "no sound after Play\n");
      return 1;
    }
    latencies_ms.push_back(static_cast<double>(recorder.first_sound_ns() - returned) / 1e6);
    if (!send(*engine, {.kind = EngineCommandKind::Stop})) return 1;
    // About five and a half periods for the Stop to take effect, so the next rearm meets silence.
    std::this_thread::sleep_for(30ms);
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  // Needs the sorted, non-empty list. The index is truncated: with 60 launches 0.95 * 59 = 56.05
  // picks index 56, 0.5 picks 29 and 1.0 picks the last, 59.
  auto at = [&](double q) { return latencies_ms[static_cast<std::size_t>(q * (latencies_ms.size() - 1))]; };
  const double p95_target = buffer_ms + 1.0;
  const double max_target = 2 * buffer_ms;
  std::printf("GO latency over %zu launches, buffer %u frames = %.3f ms; targets p95 <= %.3f ms, max <= %.3f ms"
              " (%d late server cycles)\n",
              latencies_ms.size(), recorder.buffer_frames(), buffer_ms, p95_target, max_target,
              recorder.xruns() - xruns_before);
  std::printf("  median %7.3f ms  %5.2f buffers\n", at(0.5), at(0.5) / buffer_ms);
  for (auto [name, q, target] : {std::tuple{"p95", 0.95, p95_target}, std::tuple{"max", 1.0, max_target}}) {
    std::printf("  %-6s %7.3f ms  %5.2f buffers  %s\n", name, at(q), at(q) / buffer_ms, at(q) <= target ? "ok" : "OVER");
  }
  // A missed target shows only as OVER in the output; the exit status reports failures to set up,
  // send or hear a launch.
  return 0;
}
