/*
 * Checks the command queue from one thread: its capacity of 128, first-in first-out order,
 * retirement and the ownership of sources inside commands. `try_push` returns an empty optional
 * when it accepts a command and the command itself when it refuses, so ASSERT_FALSE around a push
 * means success. Seek values serve as serial numbers that reveal loss or reordering.
 */
#include "engine/engine_command_queue.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace lumetra {
namespace {

EngineCommand seek(std::uint64_t value) { return EngineCommand{.kind = EngineCommandKind::Seek, .value = value}; }

std::shared_ptr<const DecodedSource> tone() {
  return std::make_shared<const DecodedSource>(DecodedSource{SampleStore(SampleStore::Memory(8, 0.5f)), 48000, 2});
}

TEST(EngineCommandQueue, Holds128AndRefusesThe129thUntilOnePop) {
  EngineCommandQueue queue;
  for (std::uint64_t i = 0; i < 128; ++i) ASSERT_FALSE(queue.try_push(seek(i))) << i;
  auto refused = queue.try_push(seek(999));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->value, 999u) << "a refused command is handed back";
  ASSERT_EQ(queue.try_pop()->value, 0u);
  EXPECT_FALSE(queue.try_push(seek(128)));
  EXPECT_TRUE(queue.try_push(seek(129)));
  // Popping 0 made room for 128 but not for 129, so exactly 1 to 128 remain, in push order.
  for (std::uint64_t i = 1; i <= 128; ++i) ASSERT_EQ(queue.try_pop()->value, i);
  EXPECT_FALSE(queue.try_pop());
}

TEST(EngineCommandQueue, ARetiredQueueCountsWhatWasNeverTakenAndTakesOrAcceptsNothingMore) {
  EngineCommandQueue queue;
  for (std::uint64_t i = 0; i < 5; ++i) ASSERT_FALSE(queue.try_push(seek(i)));
  ASSERT_EQ(queue.try_pop()->value, 0u);
  // Five pushed less one popped leaves 4.
  EXPECT_EQ(queue.retire(), 4u);
  EXPECT_FALSE(queue.try_pop());
  EXPECT_EQ(queue.retire(), 0u) << "a second retire settles nothing twice";
  auto refused = queue.try_push(seek(9));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->value, 9u);
}

TEST(EngineCommandQueue, StaysCorrectAcrossThePositionWrap) {
  EngineCommandQueue queue;
  // Interleaved runs of different lengths walk both positions through 255 -> 0 many times.
  std::uint64_t pushed = 0, popped = 0;
  for (int round = 0; round < 40; ++round) {
    // Lengths stay within 1 to 128, so a burst never exceeds the capacity: rounds 0, 1 and 4 give
    // 1, 38 and 21.
    const int burst = 1 + (round * 37) % 128;
    for (int i = 0; i < burst; ++i) ASSERT_FALSE(queue.try_push(seek(pushed++)));
    for (int i = 0; i < burst; ++i) ASSERT_EQ(queue.try_pop()->value, popped++);
    ASSERT_FALSE(queue.try_pop()) << "empty after round " << round;
  }
  for (int i = 0; i < 128; ++i) ASSERT_FALSE(queue.try_push(seek(pushed++)));
  EXPECT_TRUE(queue.try_push(seek(0))) << "full is still detected after wrapping";
}

TEST(EngineCommandQueue, ReleasesTheSourceOfALoadLeftInIt) {
  auto source = tone();
  std::weak_ptr<const DecodedSource> watch = source;
  {
    EngineCommandQueue queue;
    ASSERT_FALSE(
        queue.try_push(EngineCommand{.kind = EngineCommandKind::Load, .region = {0, 4, 0, 0}, .source = source}));
    // Drops the test's reference, so the queue's copy alone keeps the source alive until the scope
    // ends.
    source.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

TEST(EngineCommandQueue, PopHandsTheSourceOverAndLeavesNoCopyInTheSlot) {
  auto source = tone();
  EngineCommandQueue queue;
  ASSERT_FALSE(queue.try_push(EngineCommand{.kind = EngineCommandKind::Load, .source = source}));
  auto popped = queue.try_pop();
  ASSERT_TRUE(popped);
  // A copy left in the slot would make this 3.
  EXPECT_EQ(source.use_count(), 2) << "the test's reference and the popped command's";
}

}  // namespace
}  // namespace lumetra
