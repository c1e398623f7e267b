#pragma once

// Timing helpers of the whole-process comparisons: the best of several rounds, and a reference command.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace lumetra::bench {

/// The fastest of `rounds` runs of `work` in seconds, or -1 when a run fails.
inline double seconds_of(const std::function<bool()>& work, int rounds) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return -1;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

/// Runs a fixed command line of the benchmark's own; true when it exits 0.
inline bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace lumetra::bench
