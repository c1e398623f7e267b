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

/// Writer side of a sequence counter: the counter is odd while the guarded fields change. One writer
/// at a time; wait-free, never allocates. The fields are atomics stored relaxed between the two calls.
inline void begin_publication(std::atomic<std::uint64_t>& seq) noexcept {
  seq.fetch_add(1, std::memory_order_seq_cst);
  // Keeps the field stores after the odd count for any reader that sees one of them.
  std::atomic_thread_fence(std::memory_order_release);
}

/// Ends a publication begun with begin_publication.
inline void end_publication(std::atomic<std::uint64_t>& seq) noexcept {
  seq.fetch_add(1, std::memory_order_seq_cst);
}

/// Reader side: runs `load` (relaxed loads of the guarded fields) until it saw one whole publication.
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
    // The field loads complete before the second look at the counter.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq.load(std::memory_order_relaxed) == before) return;
  }
}

}  // namespace lumetra
