#include "process/pipe_capacity.hpp"

#include <climits>
#include <fcntl.h>

namespace lumetra {

std::size_t widen_pipe(int fd, std::size_t bytes) noexcept {
  const int asked = bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
  // Refused above /proc/sys/fs/pipe-max-size for an unprivileged user: the pipe keeps what it has.
  (void)::fcntl(fd, F_SETPIPE_SZ, asked);
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  return now > 0 ? static_cast<std::size_t>(now) : 0;
}

}  // namespace lumetra
