// The engine at its defaults on the default host, on private PulseAudio and PipeWire servers, with every
// core busy: a position-encoded clip must leave the sink's monitor with no frame lost, repeated or late.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_test_clips.hpp"
#include "engine/engine_start.hpp"
#include "position_clip.hpp"
#include "pulse_rig.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;

// One busy thread per core, at the priority of any other program of the user's.
class LoadOnEveryCore {
 public:
  LoadOnEveryCore() {
    // hardware_concurrency() may return 0 when the count is unknown; one thread is started even
    // then.
    for (unsigned int core = 0; core < std::max(1u, std::thread::hardware_concurrency()); ++core) {
      threads_.emplace_back([this] {
        std::uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin * 6364136223846793005u + 1;
        // Using the result keeps the optimiser from discarding the arithmetic as dead.
        sink_.fetch_add(spin, std::memory_order_relaxed);
      });
    }
  }
  ~LoadOnEveryCore() {
    // Must come before the first join, which would otherwise wait on a loop that does not end.
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

class PlaybackUnderLoad : public testing::TestWithParam<test::SoundServer> {};

INSTANTIATE_TEST_SUITE_P(EngineAtItsDefaults, PlaybackUnderLoad,
                         testing::Values(test::SoundServer::PulseAudio, test::SoundServer::PipeWire),
                         [](const testing::TestParamInfo<test::SoundServer>& info) {
                           // GoogleTest puts this into the test's name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return info.param == test::SoundServer::PulseAudio ? "PulseAudio" : "PipeWire";
                         });

TEST_P(PlaybackUnderLoad, APositionEncodedClipPlaysWithNoFrameLostRepeatedOrDelayed) {
  test::PulseServer server(GetParam());
  REQUIRE_PULSE(server);
  server.use();
  // Clears an API choice inherited from the environment, which could replace the default host
  // under test.
  unsetenv("LUMETRA_AUDIO_API");
  constexpr std::size_t kFrames = 4 * 48000;
  auto clip = std::make_shared<const DecodedSource>(DecodedSource{SampleStore(test::position_clip(kFrames)), 48000, 2});

  // The recording must be flowing before the engine starts, or the clip's first frames could be
  // missed.
  test::MonitorRecording recording(server, 100ms);
  ASSERT_TRUE(recording.ok());
  ASSERT_TRUE(recording.wait_until_flowing());
  // Starts before the engine, so opening the output competes for the cores too, and lasts until
  // the test ends.
  LoadOnEveryCore load;
  const Settings settings = default_settings();
  auto engine = start_output_engine(settings, false);
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_TRUE(test::launch(*engine, clip, {0, kFrames, 0, 0}));
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // Ends at the last frame, 191999 of 192000. Running out of time does not fail the test by
  // itself; the checks below decide.
  while (read_output_status(*engine).frame + 1 < kFrames && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(read_output_status(*engine).fault);
  // Gives sound still on its way through the server time to reach the recording, so its tail is
  // not cut off.
  ASSERT_TRUE(recording.wait_for_more(24000)) << "half a second past the clip's end";
  engine.value() = EngineHandle{};
  const test::PlaybackFaults faults = test::analyse_playback(recording.stop(), kFrames, settings.playback.volume);
  EXPECT_EQ(faults.total(), 0u) << faults.text();
  // Requires all 192000 frames, so a recording that caught too little cannot pass on its fault
  // count alone.
  EXPECT_EQ(faults.heard, kFrames) << faults.text();
}

}  // namespace
}  // namespace lumetra
