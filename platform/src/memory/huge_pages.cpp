/*
 * Rounds the start up and the end down to 2 MiB, so a buffer holding no whole aligned huge page
 * gets no madvise call.
 */
#include "memory/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace lumetra {

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHugePage = 2u << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end <= begin) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace lumetra
