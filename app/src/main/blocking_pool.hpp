#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumetra {

/// Worker threads for command bodies that block on files, devices or the network. A job never waits behind
/// another: a new thread starts whenever every worker is busy, up to `max_threads`; idle workers stay.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 64) : max_threads_(max_threads) {}
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  /// Queues `job`; returns at once. Any thread; allocates.
  void spawn(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace lumetra
