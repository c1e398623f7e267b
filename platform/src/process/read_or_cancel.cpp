#include "process/read_or_cancel.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "files/os_error.hpp"

namespace lumetra {
namespace {

ssize_t read_retrying(int fd, void* buffer, std::size_t size) noexcept {
  ssize_t got;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

// True when a read of `fd` would return at once (data, end of stream or an error).
bool ready(short revents) { return (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0; }

}  // namespace

std::expected<ReadCancel, std::string> ReadCancel::make() {
  UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!event) return std::unexpected(last_os_error_text());
  return ReadCancel(std::move(event));
}

void ReadCancel::cancel() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(event_.get(), &one, sizeof one);
}

ssize_t read_or_cancel(int fd, void* buffer, std::size_t size, int cancel_fd) noexcept {
  if (cancel_fd < 0) return read_retrying(fd, buffer, size);
  for (;;) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    const int rc = ::poll(waits, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    // The pipe first, so that what is already written is still taken after a cancel.
    if (ready(waits[0].revents)) return read_retrying(fd, buffer, size);
    if (ready(waits[1].revents)) return 0;
  }
}

}  // namespace lumetra
