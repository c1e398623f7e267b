#include "memory/page_residency.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lumetra {

void bring_pages_in(const void* data, std::size_t bytes, const std::atomic<bool>& give_up) noexcept {
  if (bytes == 0) return;
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  (void)*static_cast<const volatile unsigned char*>(data);
  for (std::uintptr_t at = first + page; at < end && !give_up.load(std::memory_order_relaxed); at += page)
    (void)*reinterpret_cast<const volatile unsigned char*>(at);
}

bool hold_pages(const void* data, std::size_t bytes) noexcept { return bytes == 0 || ::mlock(data, bytes) == 0; }

void let_pages_go(const void* data, std::size_t bytes) noexcept {
  if (bytes != 0) (void)::munlock(data, bytes);
}

}  // namespace lumetra
