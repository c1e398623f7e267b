/*
 * Widens a byte range to whole pages, then walks it in parts of 64 pages, asking for read-ahead
 * and locking each part; the locked run it returns is what let_pages_go unlocks.
 */
#include "memory/page_residency.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace lumetra {
namespace {

constexpr std::uintptr_t kPagesAtATime = 64;

void* address(std::uintptr_t at) { return reinterpret_cast<void*>(at); }

}  // namespace

PageRange bring_pages_in_and_hold(const void* data, std::size_t bytes, const std::atomic<bool>& give_up) noexcept {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes + page - 1) & ~(page - 1);
  PageRange held{first, first};
  bool holding = true;
  for (std::uintptr_t at = first; at < end && !give_up.load(std::memory_order_relaxed);) {
    const std::uintptr_t part = std::min(end - at, kPagesAtATime * page);
    (void)::madvise(address(at), part, MADV_WILLNEED);
    // Once one mlock fails no later part is tried, so the held pages stay one unbroken run from
    // the first.
    holding = holding && ::mlock(address(at), part) == 0;
    if (holding) {
      held.end = at + part;
    } else {
      // Without a lock, reading one byte of each page is what waits for it; volatile keeps the
      // read from being dropped.
      for (std::uintptr_t in = at; in < at + part; in += page) (void)*static_cast<const volatile unsigned char*>(address(in));
    }
    at += part;
  }
  return held;
}

void let_pages_go(PageRange range) noexcept {
  if (range.end > range.begin) (void)::munlock(address(range.begin), range.end - range.begin);
}

}  // namespace lumetra
