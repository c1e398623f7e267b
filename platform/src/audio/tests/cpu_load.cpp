#include "cpu_load.hpp"

#include <algorithm>

namespace lumetra::test {

CpuLoad::CpuLoad(unsigned threads) {
  const unsigned count = threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([this] {
      // Arithmetic the compiler cannot drop, with a look at the flag now and then.
      volatile double sink = 1.0;
      while (!stop_.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 4096; ++k) sink = sink * 1.0000001 + 1e-9;
      }
    });
  }
}

CpuLoad::~CpuLoad() {
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& thread : threads_) thread.join();
}

}  // namespace lumetra::test
