// Proves that the output callback never allocates, frees or takes a lock: every global allocation
// function of this test program, and pthread_mutex_lock, are replaced by ones that count calls made
// while the calling thread is armed (realtime_counters.cpp).

#include <gtest/gtest.h>

#include <mutex>

#include "render/tests/realtime_counters.hpp"
#include "render/tests/render_rig.hpp"

namespace lumetra {
namespace {

using test::command;
using test::load;
using K = EngineCommandKind;
using test::arm_realtime_counters;
using test::realtime_counts;
using test::reset_realtime_counts;

// Arms the counters for exactly the callback's own work, around the real callback on the host.
struct ArmedCallback {
  std::shared_ptr<OutputCallbackState> state;
  void operator()(std::span<float> buffer) const {
    arm_realtime_counters(true);
    render_output_f32(*state, buffer);
    arm_realtime_counters(false);
  }
};

TEST(RealtimeSafety, TheHooksCountAllocationsAndLocksMadeWhileArmed) {
  reset_realtime_counts();
  static int* volatile kept = nullptr;  // escapes, so the pair cannot be elided
  arm_realtime_counters(true);
  kept = new int(1);
  delete kept;
  arm_realtime_counters(false);
  EXPECT_EQ(realtime_counts().allocations, 1u);
  EXPECT_EQ(realtime_counts().deallocations, 1u);
  std::mutex mutex;
  arm_realtime_counters(true);
  mutex.lock();
  arm_realtime_counters(false);
  mutex.unlock();
  EXPECT_EQ(realtime_counts().locks, 1u);
  reset_realtime_counts();
}

TEST(RealtimeSafety, TheOutputCallbackNeverAllocatesFreesOrLocksWhateverItPlays) {
  RenderConfig config = test::unity_config();
  config.ltcOutput = true;
  config.ltcOutputChannel = 2;
  config.chase = ChaseMode::Mtc;
  test::RenderRig rig(config, 3);
  // Rebuild the stream with the armed wrapper around the same state.
  rig.stream.reset();
  auto st = rig.status;
  auto tc = rig.timecode;
  auto built =
      rig.host.build_output_stream(AudioDevice{0}, StreamConfig{3, 48000, std::nullopt}, ArmedCallback{rig.state},
                                   [st, tc](std::string_view e) { on_output_error(*st, *tc, e); });
  ASSERT_TRUE(built);
  rig.stream = std::move(*built);
  ASSERT_TRUE(rig.stream->start());

  const auto first = test::make_source(std::vector<float>(48000 * 2, 0.25f), 44100, 2);
  const auto second = test::constant_source(48000, 0.5f);
  reset_realtime_counts();
  rig.push(load(first, {100, 40000, 2000, 2000}, true, 1));
  rig.push(command(K::Play));
  for (int i = 0; i < 50; ++i) rig.f32(256);
  // Replacing the clip drops the callback's reference to `first`: the retained copy keeps it alive.
  rig.push(load(second, {0, 48000, 100, 100}, false, 2));
  rig.push(command(K::Seek, 1000));
  rig.push(command(K::Gain, 0, 0.5f));
  rig.push(command(K::Play));  // arms chase on an input that never sent: paused by the chase step
  for (int i = 0; i < 10; ++i) rig.f32(256);
  rig.push(command(K::Pause));
  rig.push(command(K::Play));
  publish_timecode_input(rig.timecode->mtc, 25, 1, true, timecode_now(*rig.timecode));
  for (int i = 0; i < 10; ++i) rig.f32(256);
  rig.push(command(K::Fade, 300));
  for (int i = 0; i < 5; ++i) rig.f32(256);
  rig.push(command(K::Stop));
  rig.f32(256);
  EXPECT_EQ(realtime_counts().allocations, 0u);
  EXPECT_EQ(realtime_counts().deallocations, 0u);
  EXPECT_EQ(realtime_counts().locks, 0u);
  EXPECT_EQ(read_output_snapshot(*rig.status).callbacks, 76u);
}

TEST(RealtimeSafety, ASourceNobodyRetainsWouldBeFreedOnTheCallback) {
  // Why the engine thread retains every forwarded source: without it the hook catches the free.
  test::RenderRig rig;
  rig.stream.reset();
  auto built = rig.host.build_output_stream(AudioDevice{0}, StreamConfig{2, 48000, std::nullopt},
                                            ArmedCallback{rig.state}, [](std::string_view) {});
  ASSERT_TRUE(built);
  rig.stream = std::move(*built);
  ASSERT_TRUE(rig.stream->start());
  ASSERT_FALSE(rig.queue->try_push(load(test::constant_source(10, 0.5f), {0, 10, 0, 0})));
  rig.f32(16);
  ASSERT_FALSE(rig.queue->try_push(load(test::constant_source(10, 0.5f), {0, 10, 0, 0})));
  reset_realtime_counts();
  rig.f32(16);
  EXPECT_GT(realtime_counts().deallocations, 0u);
  reset_realtime_counts();
}

}  // namespace
}  // namespace lumetra
