#pragma once

#include <cstddef>
#include <cstdint>

namespace lumetra {

/// Reads exactly `size` bytes at `offset` of the open file `fd`; false on an error or when the file ends
/// first. Blocking file I/O.
bool read_at(int fd, std::uint64_t offset, void* into, std::size_t size) noexcept;

}  // namespace lumetra
