// Replaces every global allocation function of the program, and pthread_mutex_lock, by ones that
// count calls made while the calling thread is armed.

#include "render/tests/realtime_counters.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Per thread, so allocations and locks made meanwhile by unarmed threads, such as the test
// runner's, do not count.
thread_local bool armed = false;
// Shared by the armed threads, hence atomic. Relaxed order is enough because no other data depends
// on the counts.
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> deallocations{0};
std::atomic<std::size_t> locks{0};

void* counted_allocate(std::size_t size) {
  if (armed) allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, but operator new must give a valid pointer even for size zero, so
  // one byte is requested.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void counted_free(void* p) noexcept {
  // Deleting a null pointer frees nothing and is not counted.
  if (armed && p) deallocations.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocate(size); }
void* operator new[](std::size_t size) { return counted_allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // counted_allocate throws on failure, and an exception leaving a noexcept function would end the
  // program.
  try {
    return counted_allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

// Interposes the C library's mutex lock (std::mutex locks through it).
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  // Looks up the next definition after this one; calling the function by its own name would
  // recurse without end.
  static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (armed) locks.fetch_add(1, std::memory_order_relaxed);
  return next(mutex);
}

namespace lumetra::test {

void arm_realtime_counters(bool on) noexcept { armed = on; }

RealtimeCounts realtime_counts() noexcept {
  // Three separate loads, not one consistent snapshot, so read them once the armed work has
  // finished.
  return {allocations.load(std::memory_order_relaxed), deallocations.load(std::memory_order_relaxed),
          locks.load(std::memory_order_relaxed)};
}

void reset_realtime_counts() noexcept {
  // Clears the counts only; a thread that is armed stays armed.
  allocations.store(0, std::memory_order_relaxed);
  deallocations.store(0, std::memory_order_relaxed);
  locks.store(0, std::memory_order_relaxed);
}

}  // namespace lumetra::test
