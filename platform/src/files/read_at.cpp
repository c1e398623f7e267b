/*
 * Repeats pread until the request is filled, since one call may return fewer bytes; the
 * descriptor's own position does not move.
 */
#include "files/read_at.hpp"

#include <unistd.h>

#include <cerrno>

namespace lumetra {

bool read_at(int fd, std::uint64_t offset, void* into, std::size_t size) noexcept {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended; bytes copied before that remain in the buffer.
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace lumetra
