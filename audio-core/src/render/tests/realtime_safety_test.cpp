// Proves that the output callback never allocates, frees or takes a lock: every global allocation
// function of this test program, and pthread_mutex_lock, are replaced by ones that count calls made
// while the calling thread is armed.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "render/tests/render_rig.hpp"

namespace {

thread_local bool armed = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t deallocations = 0;
thread_local std::size_t locks = 0;

void* counted_allocate(std::size_t size) {
  if (armed) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void counted_free(void* p) noexcept {
  if (armed && p) ++deallocations;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocate(size); }
void* operator new[](std::size_t size) { return counted_allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

// Interposes the C library's mutex lock (std::mutex locks through it).
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (armed) ++locks;
  return next(mutex);
}

namespace lumetra {
namespace {

using test::command;
using test::load;
using K = EngineCommandKind;

// Arms the counters for exactly the callback's own work, around the real callback on the host.
struct ArmedCallback {
  std::shared_ptr<OutputCallbackState> state;
  void operator()(std::span<float> buffer) const {
    armed = true;
    render_output_f32(*state, buffer);
    armed = false;
  }
};

TEST(RealtimeSafety, TheHooksCountAllocationsAndLocksMadeWhileArmed) {
  armed = true;
  delete new int(1);
  armed = false;
  EXPECT_EQ(allocations, 1u);
  EXPECT_EQ(deallocations, 1u);
  std::mutex mutex;
  armed = true;
  mutex.lock();
  armed = false;
  mutex.unlock();
  EXPECT_EQ(locks, 1u);
  allocations = deallocations = locks = 0;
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
  allocations = deallocations = locks = 0;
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
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(deallocations, 0u);
  EXPECT_EQ(locks, 0u);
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
  allocations = deallocations = 0;
  rig.f32(16);
  EXPECT_GT(deallocations, 0u);
  allocations = deallocations = 0;
}

}  // namespace
}  // namespace lumetra
