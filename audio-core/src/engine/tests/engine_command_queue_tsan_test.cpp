// The command queue's retire racing the consumer, under ThreadSanitizer: every command is either taken by
// the consumer or counted by the retire, never both and never lost.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/engine_command_queue.hpp"

namespace lumetra {
namespace {

TEST(EngineCommandQueueUnderTsan, ARetireRacingTheConsumerLosesAndDoublesNothing) {
  for (int round = 0; round < 100; ++round) {
    EngineCommandQueue queue;
    std::atomic<bool> go{false};
    std::uint32_t taken = 0;
    std::thread consumer([&] {
      while (!go.load()) {
      }
      for (int spins = 0; spins < 500; ++spins)
        if (queue.try_pop()) ++taken;
    });
    std::uint32_t pushed = 0;
    for (; pushed < 100; ++pushed)
      ASSERT_FALSE(queue.try_push(EngineCommand{.kind = EngineCommandKind::Seek, .value = pushed}));
    go.store(true);
    for (int spin = 0; spin < round * 5; ++spin) std::this_thread::yield();
    const std::uint32_t never_taken = queue.retire();
    consumer.join();
    ASSERT_EQ(taken + never_taken, pushed) << "round " << round;
  }
}

}  // namespace
}  // namespace lumetra
