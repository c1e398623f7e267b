#pragma once

// A busy machine for suites and benchmarks that must keep time under load: other programs keeping
// every processor busy at ordinary priority.

#include <atomic>
#include <thread>
#include <vector>

namespace lumetra::test {

/// One busy loop per processor (or `threads` of them), at ordinary priority, for as long as it lives.
class CpuLoad {
 public:
  explicit CpuLoad(unsigned threads = 0);
  ~CpuLoad();
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

  /// Busy loops running.
  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace lumetra::test
