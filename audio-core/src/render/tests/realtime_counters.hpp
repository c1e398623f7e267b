#pragma once

// Counts the allocations, frees and mutex locks a thread makes while it is armed. The program that
// links realtime_counters.cpp has every global allocation function and pthread_mutex_lock replaced
// by counting ones; link it into one executable only where that is wanted.

#include <cstddef>

namespace lumetra::test {

struct RealtimeCounts {
  std::size_t allocations = 0;
  std::size_t deallocations = 0;
  std::size_t locks = 0;
};

/// Arms or disarms counting on the calling thread. Wait-free.
void arm_realtime_counters(bool armed) noexcept;

/// What every armed thread counted since the last reset.
RealtimeCounts realtime_counts() noexcept;

void reset_realtime_counts() noexcept;

}  // namespace lumetra::test
