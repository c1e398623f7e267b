/*
 * Checks when a guard's end poisons the mutex and when it does not. A guard compares the number of
 * exceptions in flight at its creation with the number at its destruction, and only a rise counts
 * as failure. The cases cover plain contention, a throwing holder, a lock taken during unwinding
 * and a moved guard.
 */
#include "sync/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

TEST(PoisonableMutex, GuardsItsValueAcrossThreads) {
  PoisonableMutex<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // The temporary guard lives until the end of the full expression, so the increment happens
      // under the lock.
      for (int i = 0; i < 1000; ++i) ++**counter.lock();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(**counter.lock(), 8000);
  EXPECT_FALSE(counter.poisoned());
}

TEST(PoisonableMutex, AHolderThatThrowsPoisonsTheLockForEveryLaterCaller) {
  PoisonableMutex<std::vector<int>> table;
  EXPECT_THROW(
      {
        auto guard = table.lock();
        ASSERT_TRUE(guard);
        (*guard)->push_back(1);
        throw std::runtime_error("task failed");
      },
      std::runtime_error);
  EXPECT_TRUE(table.poisoned());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto again = table.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  }
  // The mutex itself was released: another thread gets the refusal, not a hang.
  std::thread([&] { EXPECT_FALSE(table.lock()); }).join();
}

TEST(PoisonableMutex, TakingTheLockWhileAnotherExceptionIsInFlightIsNotAFailure) {
  PoisonableMutex<> lock;
  struct LocksDuringUnwinding {
    PoisonableMutex<>& lock;
    // One exception is in flight both when this guard is made and when it ends; 1 > 1 is false, so
    // nothing is poisoned.
    ~LocksDuringUnwinding() { EXPECT_TRUE(lock.lock().has_value()); }
  };
  try {
    LocksDuringUnwinding cleanup{lock};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.poisoned());
  EXPECT_TRUE(lock.lock());
}

TEST(PoisonableMutex, AMovedGuardPoisonsOnlyThroughItsLastOwner) {
  PoisonableMutex<int> value(1);
  {
    auto first = value.lock();
    ASSERT_TRUE(first);
    // The move leaves `first` with a null owner, so its destructor skips the poison check.
    auto moved = std::move(*first);
    *moved = 2;
  }
  EXPECT_FALSE(value.poisoned());
  EXPECT_EQ(**value.lock(), 2);
}

}  // namespace
}  // namespace lumetra
