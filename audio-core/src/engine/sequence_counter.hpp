#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace lumetra {

/// The processor's spin-wait hint. Wait-free.
inline void cpu_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The guarded fields are atomics, stored with release and loaded with acquire ordering (plain moves on
// x86). A reader whose field load sees a store of a newer publication therefore also sees that
// publication's odd count in its second look at the counter, without fences (which ThreadSanitizer
// cannot follow).
inline constexpr auto kGuardedStore = std::memory_order_release;
inline constexpr auto kGuardedLoad = std::memory_order_acquire;

/// Writer side of a sequence counter: the counter is odd while the guarded fields change. One writer
/// at a time; wait-free, never allocates.
inline void begin_publication(std::atomic<std::uint64_t>& seq) noexcept { seq.fetch_add(1, std::memory_order_seq_cst); }

/// Ends a publication begun with begin_publication.
inline void end_publication(std::atomic<std::uint64_t>& seq) noexcept { seq.fetch_add(1, std::memory_order_seq_cst); }

/// Reader side: runs `load` (kGuardedLoad loads of the guarded fields) until it saw one whole publication.
/// Lock-free; spins with the pause hint while a publication is under way.
template <class Load>
void read_consistent(const std::atomic<std::uint64_t>& seq, Load&& load) noexcept {
  for (;;) {
    const std::uint64_t before = seq.load(std::memory_order_acquire);
    if (before & 1) {
      cpu_pause();
      continue;
    }
    load();
    if (seq.load(std::memory_order_acquire) == before) return;
  }
}

}  // namespace lumetra
