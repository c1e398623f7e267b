#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lumetra {

/// Pages [begin, end) of this process's address space, page-aligned.
struct PageRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

/// Brings the pages of [data, data + bytes) into memory in order, 256 KB at a time, each part asked of the
/// disk as it is needed and no more (a file mapping's own read-ahead can read megabytes for one page), and
/// holds each part in memory as it comes in: the kernel may then not reclaim it under memory pressure, as it
/// may any other page of a file mapping, even one read a moment ago. Waits while the pages come from disk, so
/// it belongs on a thread that may wait. Stops before the next part once `give_up` is set. Returns the pages
/// held, from the first on; where the system refuses to hold more (the process's limit of locked memory) the
/// rest is still brought in, but not held. Never allocates.
PageRange bring_pages_in_and_hold(const void* data, std::size_t bytes, const std::atomic<bool>& give_up) noexcept;

/// Lets the pages of `range` be reclaimed again. Never allocates.
void let_pages_go(PageRange range) noexcept;

}  // namespace lumetra
