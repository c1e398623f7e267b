// Chase on a real JACK server: an independent libltc source feeds the engine's LTC input, the engine
// plays a clip whose samples number its frames, and a recorder takes the engine's output beside a
// reference port that carries the source's position, sample by sample, in the same cycles.

#include <gtest/gtest.h>
#include <ltc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "audio/rtaudio_host.hpp"
#include "engine/engine_start.hpp"
#include "engine/send_engine_command.hpp"
#include "cpu_load.hpp"
#include "jack_rig.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr double kFps = 25.0;
constexpr double kSamplesPerFrame = kRate / kFps;
constexpr std::uint64_t kStart = 10 * 3600 * 25;  // the source starts at 10:00:00:00
constexpr std::uint64_t kLeadFrames = 12;          // and reaches the clip's IN 12 frames later
constexpr std::uint64_t kIn = 24000;
constexpr std::uint64_t kOut = kIn + 72000;  // 1.5 s of clip; the source runs on past it
constexpr double kRunFrames = kLeadFrames + 37.5 + 12;

// Frame i of the clip sounds i / 1e6, so the recording tells which frame played when.
std::shared_ptr<const DecodedSource> frame_numbers(std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<float>(static_cast<double>(i) / 1e6);
  return std::make_shared<const DecodedSource>(DecodedSource{SampleStore(std::move(samples)), kRate, 1});
}

std::int64_t heard_frame(float value) { return std::llround(static_cast<double>(value) * 1e6); }

// LTC from libltc's encoder running at `speed` (encoded for a rate of kRate / speed), stepping back
// `jumpBack` frames after each `jumpEvery` frames when asked, and the source position of every
// sample in timecode frames since kStart, from the address each encoded frame carries.
struct LtcRun {
  std::vector<float> ltc;
  std::vector<float> position;
};

LtcRun encode_ltc(double speed, int jumpEvery = 0, int jumpBack = 0) {
  std::unique_ptr<LTCEncoder, void (*)(LTCEncoder*)> encoder(
      ltc_encoder_create(kRate / speed, kFps, LTC_TV_625_50, 0), ltc_encoder_free);
  ltc_encoder_set_volume(encoder.get(), -18.0);
  LtcRun run;
  int address = 0;  // frames since kStart
  const int jumps = jumpEvery > 0 ? 3 : 0;
  const int frames = static_cast<int>(kRunFrames) + 2 + jumps * jumpBack;
  for (int frame = 0; frame < frames; ++frame) {
    if (jumpEvery > 0 && frame > 0 && frame % jumpEvery == 0 && frame / jumpEvery <= jumps) address -= jumpBack;
    SMPTETimecode tc{};
    tc.timezone[0] = '+';
    tc.hours = 10;
    tc.secs = static_cast<unsigned char>(address / 25);
    tc.frame = static_cast<unsigned char>(address % 25);
    ltc_encoder_set_timecode(encoder.get(), &tc);
    ltc_encoder_encode_frame(encoder.get());
    ltcsnd_sample_t* buffer = nullptr;
    const int count = ltc_encoder_get_bufferptr(encoder.get(), &buffer, 1);
    for (int k = 0; k < count; ++k) {
      run.ltc.push_back((static_cast<float>(buffer[k]) - 128.0f) / 128.0f);
      run.position.push_back(static_cast<float>(address + static_cast<double>(k) / count));
    }
    ++address;
  }
  return run;
}

// The independent source: a JACK client that plays the prepared LTC and its position once rolling
// is set; the position port carries -1 while it stands. Its callback never allocates.
struct LtcSource {
  jack_client_t* client = nullptr;
  jack_port_t* ltcPort = nullptr;
  jack_port_t* positionPort = nullptr;
  LtcRun run;
  std::atomic<bool> rolling{false};
  std::atomic<std::size_t> at{0};

  explicit LtcSource(LtcRun prepared) : run(std::move(prepared)) {
    client = jack_client_open("ltc-source", JackNoStartServer, nullptr);
    if (client == nullptr) return;
    ltcPort = jack_port_register(client, "ltc", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    positionPort = jack_port_register(client, "position", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, &LtcSource::process, this);
    jack_activate(client);
  }
  ~LtcSource() {
    if (client == nullptr) return;
    jack_deactivate(client);
    jack_client_close(client);
  }
  bool done() const { return at.load() >= run.ltc.size(); }
  static int process(jack_nframes_t frames, void* data) {
    auto& self = *static_cast<LtcSource*>(data);
    auto* ltc = static_cast<float*>(jack_port_get_buffer(self.ltcPort, frames));
    auto* position = static_cast<float*>(jack_port_get_buffer(self.positionPort, frames));
    std::size_t at = self.at.load(std::memory_order_relaxed);
    const bool rolling = self.rolling.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i) {
      const bool sounding = rolling && at < self.run.ltc.size();
      ltc[i] = sounding ? self.run.ltc[at] : 0.0f;
      position[i] = sounding ? self.run.position[at] : -1.0f;
      if (sounding) ++at;
    }
    self.at.store(at, std::memory_order_relaxed);
    return 0;
  }
};

// The engine's output stream and its LTC input stream are two clients: the first host made is the
// output's, every later one the input's.
AudioHostFactory jack_factory() {
  auto made = std::make_shared<std::atomic<int>>(0);
  return [made]() -> std::expected<std::unique_ptr<AudioHost>, std::string> {
    const char* name = made->fetch_add(1) == 0 ? "lumetra-engine" : "lumetra-ltc-in";
    return make_rtaudio_host({.api = AudioApi::Jack, .stream_name = name, .connect_ports = false});
  };
}

Settings chase_settings(std::uint32_t period) {
  Settings settings = default_settings();
  settings.audio.outputDevice = "system";
  settings.audio.bufferFrames = period;
  settings.playback.volume = 1.0f;  // heard values are the clip's own
  settings.timecode.chase = "ltc";
  settings.timecode.ltcInput = "system";
  settings.timecode.ltcInputChannel = 0;
  settings.timecode.rate = kRate25;
  settings.timecode.offsetFrames = kStart + kLeadFrames;
  settings.timecode.relativeToIn = true;
  return settings;
}

std::expected<EngineHandle, std::string> start_chasing(std::uint32_t period) {
  auto engine = start_output_engine(chase_settings(period), true, jack_factory());
  // RtAudio reports a JACK connection that timed out (a loaded machine) as a server without devices,
  // for the output or for the LTC input.
  const auto no_devices = [](const std::string& error) {
    return error.find("system") != std::string::npos || error == "LTC 输入设备不存在或名称不唯一";
  };
  for (int retry = 0; retry < 5 && !engine && no_devices(engine.error()); ++retry) {
    std::this_thread::sleep_for(100ms);
    engine = start_output_engine(chase_settings(period), true, jack_factory());
  }
  return engine;
}

// What one recording shows: every stretch of consecutive clip frames with the chase error at its
// first sample (clip minus source, in milliseconds), and how often the clip's last frame sounded.
struct Stretch {
  std::int64_t first = 0;
  std::size_t length = 0;
  double errorMs = 0.0;
};

struct Reading {
  std::vector<Stretch> stretches;
  std::size_t lastFrameHeard = 0;
  std::size_t heardAfterTheEnd = 0;
  /// Silent samples between the first sound and the clip's last frame.
  std::size_t gapBeforeTheEnd = 0;
  std::vector<double> errorsMs;
};

Reading read_recording(const test::JackRecorder& recorder) {
  Reading reading;
  const std::vector<float>& clip = recorder.port(0);
  const std::vector<float>& position = recorder.port(1);
  bool ended = false;
  bool sounded = false;
  std::size_t silent = 0;
  for (std::size_t s = 0; s < recorder.frames(); ++s) {
    if (clip[s] == 0.0f) {
      if (sounded && !ended) ++silent;
      continue;
    }
    sounded = true;
    const std::int64_t frame = heard_frame(clip[s]);
    if (ended) ++reading.heardAfterTheEnd;
    if (frame == static_cast<std::int64_t>(kOut) - 1) {
      ++reading.lastFrameHeard;
      if (!ended) reading.gapBeforeTheEnd = silent;
      ended = true;
    }
    if (position[s] < 0.0f) continue;
    const double target = (static_cast<double>(position[s]) - kLeadFrames) * kSamplesPerFrame + kIn;
    const double errorMs = (static_cast<double>(frame) - target) * 1000.0 / kRate;
    reading.errorsMs.push_back(errorMs);
    if (reading.stretches.empty() || frame != reading.stretches.back().first +
                                                 static_cast<std::int64_t>(reading.stretches.back().length)) {
      reading.stretches.push_back({frame, 0, errorMs});
    }
    ++reading.stretches.back().length;
  }
  return reading;
}

struct Recorded {
  Reading reading;
  bool overran = false;
};

// One run: the engine chases the source from standstill through the clip's OUT and beyond.
std::optional<Recorded> record_run(std::uint32_t period, double speed, bool jumps) {
  LtcSource source(jumps ? encode_ltc(speed, 18, 6) : encode_ltc(speed));
  if (source.client == nullptr) return std::nullopt;
  auto engine = start_chasing(period);
  if (!engine) {
    std::printf("the engine did not start: %s\n", engine.error().c_str());
    return std::nullopt;
  }
  const std::size_t capacity = static_cast<std::size_t>(kRate * (static_cast<double>(source.run.ltc.size()) / kRate + 2.0));
  test::JackRecorder recorder("chase-recorder", 2, capacity);
  if (!recorder.ok() || !recorder.connect("lumetra-engine:outport 0", 0) ||
      !recorder.connect("ltc-source:position", 1) ||
      jack_connect(source.client, "ltc-source:ltc", "lumetra-ltc-in:inport 0") != 0) {
    ADD_FAILURE() << "the ports could not be connected";
    return std::nullopt;
  }
  EXPECT_TRUE(send_engine_command(*engine->requests, *engine->statusBlock,
                                  EngineCommand{.kind = EngineCommandKind::Load, .value = 1,
                                                .region = {kIn, kOut, 0, 0}, .source = frame_numbers(kOut + kRate)}));
  EXPECT_TRUE(send_engine_command(*engine->requests, *engine->statusBlock,
                                  EngineCommand{.kind = EngineCommandKind::Play}));
  recorder.wait_for_frames(4 * period, 5s);
  const int xruns = recorder.xruns();
  source.rolling = true;
  const auto by = std::chrono::steady_clock::now() + 15s;
  while (!source.done() && std::chrono::steady_clock::now() < by) std::this_thread::sleep_for(10ms);
  recorder.wait_for_frames(recorder.frames() + 4 * period, 5s);
  const bool overran = recorder.xruns() != xruns;  // before the engine's clients leave the server
  engine.value() = EngineHandle{};  // stops the engine before the recording is read
  return Recorded{read_recording(recorder), overran};
}

// The chase error at each lock (the first sample after a resync). At the source's own speed it jumps
// back three times before OUT, so each run locks four times. At 0.9x the clip runs ahead and is
// pulled back every few frames; each lock then leads by what extrapolating the reading at the
// nominal rate adds (a tenth of the reading's age, which reaches a word and two buffers).
constexpr double kLockBoundMs = 2.0;
constexpr double kSlowLockBoundMs = 10.0;

struct ChaseRun {
  double speed;
  bool jumps;
};

// What a recording shows against the rules, or nothing; and the mean lock error.
std::vector<std::string> faults_of(const Reading& r, const ChaseRun& run, double& meanLockMs) {
  std::vector<std::string> faults;
  if (r.stretches.empty()) return {"the clip never played"};
  if (r.lastFrameHeard != 1) faults.push_back("the clip's last frame sounded " + std::to_string(r.lastFrameHeard) + " times");
  if (r.heardAfterTheEnd != 0) faults.push_back(std::to_string(r.heardAfterTheEnd) + " samples replayed after the end");
  if (r.gapBeforeTheEnd != 0) faults.push_back(std::to_string(r.gapBeforeTheEnd) + " silent samples before the end");
  const double bound = run.speed == 1.0 ? kLockBoundMs : kSlowLockBoundMs;
  double total = 0;
  for (const Stretch& s : r.stretches) {
    const double errorMs = s.errorMs;
    total += errorMs;
    if (std::fabs(errorMs) > bound) {
      faults.push_back("lock at clip frame " + std::to_string(s.first) + " off by " + std::to_string(errorMs) + " ms");
    }
  }
  if (run.speed == 1.0 && r.stretches.size() < 4) faults.push_back("fewer than a lock at the start and after each jump");
  meanLockMs = total / static_cast<double>(r.stretches.size());
  return faults;
}

TEST(ChaseOnJack, LtcChaseHoldsTheClipsEndOnceAndItsLagDoesNotGrowWithTheBuffer) {
  REQUIRE_SHARED_JACK_SERVER();
  const ChaseRun runs[] = {{1.0, true}, {0.9, false}};
  std::vector<double> meanLockMs;
  for (std::uint32_t period : {256u, 1024u}) {
    test::JackServer server(2, 2, static_cast<int>(period));
    REQUIRE_RUNNING(server);
    server.use();
    for (const ChaseRun& run : runs) {
      SCOPED_TRACE("period " + std::to_string(period) + ", speed " + std::to_string(run.speed));
      // A cycle the server ran late (an xrun) drops or repeats a block, and on a loaded machine a
      // client thread held off the processor within a cycle shifts one lock by a millisecond or so:
      // a recording that breaks a rule is made again, and the rules must hold in one of four. A fault
      // of the chase itself breaks them every time.
      std::vector<std::string> faults{"no recording was made"};
      double mean = 0;
      bool recordedAny = false;
      bool overranEveryTime = true;
      for (int attempt = 0; attempt < 4 && !faults.empty(); ++attempt) {
        const std::optional<Recorded> recorded = record_run(period, run.speed, run.jumps);
        if (!recorded) continue;
        recordedAny = true;
        faults = faults_of(recorded->reading, run, mean);
        overranEveryTime = overranEveryTime && recorded->overran;
      }
      if (recordedAny && !faults.empty() && overranEveryTime) GTEST_SKIP() << "the server overran in every attempt";
      for (const std::string& fault : faults) ADD_FAILURE() << fault;
      std::printf("period %4u speed %.1f: mean lock error %+.2f ms\n", period, run.speed, mean);
      if (run.speed == 1.0) meanLockMs.push_back(mean);
    }
    server.kill();
  }
  ASSERT_EQ(meanLockMs.size(), 2u);
  EXPECT_LE(std::fabs(meanLockMs[1] - meanLockMs[0]), 1.0) << "the lag does not grow with the buffer";
}

// With every processor busy, on a real-time server as a user's JACK runs: the end at OUT is heard in
// full, once, whether the source runs slower, at speed or faster than the clip. A run the server
// overran (a dropped or repeated block that is not the chase's) is made again, at most three times
// more; a speed with no run the server left whole skips the test rather than pass unseen.
TEST(ChaseOnJack, UnderLoadEveryRunHoldsTheClipsLastFrameAtOutOnceWithNoGapBeforeIt) {
  REQUIRE_SHARED_JACK_SERVER();
  test::JackServer server(2, 2, 256, true);
  REQUIRE_RUNNING(server);
  server.use();
  test::CpuLoad load;
  std::string unchecked;
  for (double speed : {0.9, 1.0, 1.1}) {
    int checked = 0;
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE("speed " + std::to_string(speed) + ", run " + std::to_string(run));
      std::optional<Recorded> recorded;
      for (int attempt = 0; attempt < 4 && (!recorded || recorded->overran); ++attempt) {
        recorded = record_run(256, speed, false);
      }
      ASSERT_TRUE(recorded) << "no recording was made";
      if (recorded->overran) continue;
      ++checked;
      const Reading& r = recorded->reading;
      ASSERT_FALSE(r.stretches.empty()) << "the clip never played";
      EXPECT_EQ(r.lastFrameHeard, 1u) << "the clip's last frame";
      EXPECT_EQ(r.gapBeforeTheEnd, 0u) << "silent samples before the end";
      EXPECT_EQ(r.heardAfterTheEnd, 0u) << "samples after the end";
    }
    std::printf("speed %.1f: %d of 2 runs recorded without an overrun\n", speed, checked);
    if (checked == 0) unchecked += " " + std::to_string(speed);
  }
  server.kill();
  if (!unchecked.empty()) GTEST_SKIP() << "the server overran in every attempt at speed" << unchecked;
}

}  // namespace
}  // namespace lumetra
