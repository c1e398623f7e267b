#pragma once

#include <cstddef>

namespace lumetra {

/// Brings every page of [data, data + bytes) into memory and into this process's page tables: one
/// read-ahead request for the range, then one read of each page. For a file mapping this waits while
/// the pages come from disk, so it belongs on a thread that may wait; a thread that reads the range
/// afterwards finds it present. Pages already present cost a read each. Never allocates.
void bring_pages_in(const void* data, std::size_t bytes) noexcept;

}  // namespace lumetra
