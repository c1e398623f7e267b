// The engine at its defaults (the system's audio host, no device, rate or buffer size configured) on
// a private PulseAudio server, recorded through the null sink's monitor.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "audio/rtaudio_host.hpp"
#include "borrowed_host.hpp"
#include "engine_test_clips.hpp"
#include "engine/engine_start.hpp"
#include "engine/send_engine_command.hpp"
#include "offline_host/offline_audio_host.hpp"
#include "pulse_rig.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;

using test::launch;
using test::send;
using test::stereo_tones;

// Polls every 2 ms. The condition is tested before the clock, so it is evaluated at least once and
// one that already holds succeeds even with a zero timeout.
template <typename Done>
bool wait_until(std::chrono::milliseconds timeout, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The same engine and commands on the offline host: the clip as the output callback renders it.
std::vector<float> offline_render(const Settings& settings, std::shared_ptr<const DecodedSource> clip, Region region,
                                  std::size_t frames) {
  OfflineDevice device;
  device.name = "Null Output";
  device.output = DeviceConfig{2, 48000, SampleFormat::F32};
  OfflineAudioHost offline({device});
  std::vector<float> rendered;
  auto engine = start_output_engine(settings, false, test::borrow(offline));
  EXPECT_TRUE(engine) << engine.error();
  // ASSERT macros work only in functions returning void, so failures here are recorded with EXPECT
  // and a short or empty result is returned. The caller's check of the size then stops the test.
  if (!engine) return rendered;
  EXPECT_TRUE(launch(*engine, std::move(clip), region));
  while (rendered.size() < frames * 2) {
    auto block = offline.render(kDefaultBufferFrames);
    if (!block) break;
    const auto& samples = std::get<std::vector<float>>(*block);
    rendered.insert(rendered.end(), samples.begin(), samples.end());
  }
  // Leading silence is dropped in steps of two samples, one stereo frame, so left and right stay
  // in their places.
  std::size_t first = 0;
  while (first < rendered.size() && rendered[first] == 0.0f && rendered[first + 1] == 0.0f) first += 2;
  rendered.erase(rendered.begin(), rendered.begin() + static_cast<std::ptrdiff_t>(first));
  // Cuts off what the last block rendered too much; the minimum keeps a short render from being
  // padded with zeros.
  rendered.resize(std::min(rendered.size(), frames * 2));
  return rendered;
}

TEST(EngineOnPulse, AtItsDefaultsAPlayedClipLeavesTheSinkExactlyAsTheOfflineRender) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  // A host choice left in the environment would override the default this test is about.
  unsetenv("LUMETRA_AUDIO_API");
  const Settings settings = default_settings();
  ASSERT_FALSE(settings.audio.outputDevice || settings.audio.sampleRate || settings.audio.bufferFrames);

  auto clip = stereo_tones(44100, 44100);
  const Region region{4410, 4410 + 22050, 2205, 4410};  // half a second with fades, resampled to 48 kHz
  constexpr std::size_t kClipFrames = 24000;
  const std::vector<float> reference = offline_render(settings, clip, region, kClipFrames);
  ASSERT_EQ(reference.size(), kClipFrames * 2);

  test::MonitorRecording recording(server);
  ASSERT_TRUE(recording.ok());
  // The monitor must already deliver data before the engine starts, otherwise the beginning of the
  // clip could be lost.
  ASSERT_TRUE(recording.wait_until_flowing());
  auto engine = start_output_engine(settings, false);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->outputRate, 48000u);
  EXPECT_EQ(engine->outputChannels, 2);
  EXPECT_FALSE(engine->bufferFrames) << "no buffer size was configured";
  // More than 20 callbacks show that the stream is running steadily before the clip is launched.
  ASSERT_TRUE(wait_until(5s, [&] { return read_output_status(*engine).callbacks > 20; }));

  ASSERT_TRUE(launch(*engine, clip, region));
  // The position is compared in source frames, not device frames: the region ends at 4410 + 22050
  // = 26460, so the wait lasts until frame 26459.
  ASSERT_TRUE(wait_until(5s, [&] { return read_output_status(*engine).frame >= static_cast<std::uint64_t>(region.end) - 1; }));
  const OutputStatus status = read_output_status(*engine);
  EXPECT_FALSE(status.fault);
  EXPECT_GT(status.callbacks, 0u);
  ASSERT_TRUE(recording.wait_for_more(24000)) << "half a second past the clip's end";
  const std::vector<float> samples = recording.stop();
  engine.value() = EngineHandle{};

  // Exact silence the sink played while the stream was late is left out of both sides.
  const std::vector<float> heard = test::without_silent_frames(samples);
  // The reference is filtered too, since the clip itself may contain frames where both channels
  // are exactly zero. Removing them from the recording alone would make equal sound look
  // different.
  const std::vector<float> rendered = test::without_silent_frames(reference);
  // A negative result means that the rendered clip does not occur in the recording as one
  // unbroken, identical run.
  const std::ptrdiff_t at = test::find_exact(heard, rendered);
  EXPECT_GE(at, 0) << "the monitor's " << samples.size() / 2 << " frames do not hold the rendered clip unchanged: "
                   << test::first_difference(heard, rendered);
}

TEST(EngineOnPulse, AKilledServerSetsTheFaultRefusesPlayAndStopsTheClipWithinASecond) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  unsetenv("LUMETRA_AUDIO_API");
  Settings settings = default_settings();
  settings.timecode.ltcOutput = false;
  std::optional<EngineHandle> engine;
  {
    auto started = start_output_engine(settings, false);
    ASSERT_TRUE(started) << started.error();
    engine.emplace(std::move(*started));
  }
  ASSERT_TRUE(launch(*engine, stereo_tones(48000, 48000), {0, 48000, 0, 0}, true));
  ASSERT_TRUE(wait_until(5s, [&] { return read_output_status(*engine).playing; }));

  server.kill();
  const auto killed = std::chrono::steady_clock::now();
  // Fault and stop are taken from one reading and must hold together, so a fault reported while
  // the clip still plays does not end the wait.
  ASSERT_TRUE(wait_until(1s, [&] {
    const OutputStatus status = read_output_status(*engine);
    return status.fault && !status.playing;
  })) << "fault and stopped within one second of the kill";
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
  auto play = send(*engine, EngineCommand{.kind = EngineCommandKind::Play});
  ASSERT_FALSE(play);
  EXPECT_EQ(play.error(), "音频设备发生故障，请重新打开输出");

  // Writes to a dead server fail at once; neither the clip nor its timecode may run ahead.
  const OutputStatus faulted = read_output_status(*engine);
  const std::uint64_t callbacks = faulted.callbacks;
  std::this_thread::sleep_for(500ms);
  const OutputStatus later = read_output_status(*engine);
  // Half a second after the fault the position must not have moved by a single frame.
  EXPECT_EQ(later.frame, faulted.frame);
  EXPECT_FALSE(later.playing);
  // The limit is the number of callbacks in two seconds of real time, four times what the 500 ms
  // pause would need. With buffers of 480 frames, for example, it would be 200 against about 50,
  // so a loop spinning without pacing exceeds it while a slow machine does not.
  EXPECT_LT(later.callbacks - callbacks, 2u * 48000 / kDefaultBufferFrames) << "callbacks ran faster than real time";
  EXPECT_FALSE(read_output_timecode(*engine->timecodeBlock).rolling);

  const auto stopping = std::chrono::steady_clock::now();
  // The engine has to shut down promptly even though its server is gone.
  stop_output_engine(engine);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
}

}  // namespace
}  // namespace lumetra
