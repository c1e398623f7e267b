#pragma once

// Timing helpers of the whole-process comparisons: the best of several rounds, rounds kept for their
// minimum and median, the load they ran under, and a reference command.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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

/// Seconds of one run of `work`, or -1 when it fails.
inline double seconds_of_one(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The durations of several rounds of one measurement.
struct Rounds {
  std::vector<double> seconds;

  bool failed() const { return seconds.empty() || std::ranges::any_of(seconds, [](double s) { return s < 0; }); }
  double min() const { return std::ranges::min(seconds); }
  double median() const {
    std::vector<double> sorted = seconds;
    std::ranges::sort(sorted);
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

/// Rounds to measure: LUMETRA_BENCH_ROUNDS when set to a number of at least 1, else `fallback`.
inline int rounds_wanted(int fallback) {
  const char* text = std::getenv("LUMETRA_BENCH_ROUNDS");
  const int asked = text ? std::atoi(text) : 0;
  return asked >= 1 ? asked : fallback;
}

/// The one-minute load average, or -1 when the system gives none.
inline double load_average() {
  double load = -1;
  return ::getloadavg(&load, 1) == 1 ? load : -1;
}

/// Runs a fixed command line of the benchmark's own; true when it exits 0.
inline bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace lumetra::bench
