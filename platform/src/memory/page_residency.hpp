#pragma once

#include <atomic>
#include <cstddef>

namespace lumetra {

/// Brings every page of [data, data + bytes) into memory and into this process's page tables by reading
/// one byte of each, in order, so that on a slow disk the first pages are the first asked for (the kernel
/// reads ahead of each as it does for any reader). For a file mapping this waits while the pages come from
/// disk, so it belongs on a thread that may wait; a thread that reads the range afterwards finds it
/// present. Stops before the next page once `give_up` is set. Never allocates.
void bring_pages_in(const void* data, std::size_t bytes, const std::atomic<bool>& give_up) noexcept;

/// Keeps the pages of [data, data + bytes) in memory until `let_pages_go`: the kernel may not reclaim them
/// under memory pressure, as it may any other page of a file mapping, even one read a moment ago. Pages not
/// yet in memory are read first. False when the system refuses (the process's limit of locked memory); the
/// pages then stay as they were. Never allocates.
bool hold_pages(const void* data, std::size_t bytes) noexcept;
/// Lets the pages of [data, data + bytes) be reclaimed again. Never allocates.
void let_pages_go(const void* data, std::size_t bytes) noexcept;

}  // namespace lumetra
