/*
 * Wraps one file descriptor for sequential reading or appending, turning failed system calls into
 * error text. The two open functions are the way to get a StreamFile, which then owns its
 * descriptor until it is closed, moved from or destroyed. Reads and writes interrupted by a signal
 * are repeated, so callers do not see EINTR from them.
 */
#include "updater_io/stream_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/os_error.hpp"

namespace lumetra {

std::expected<StreamFile, std::string> StreamFile::open_for_append(const std::filesystem::path& path, bool truncate) {
  // O_APPEND makes the kernel move to the current end before each write, even if another
  // descriptor has since made the file longer.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  if (fd < 0) return std::unexpected(last_os_error_text());
  return StreamFile(fd);
}

std::expected<StreamFile, std::string> StreamFile::open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error_text());
  return StreamFile(fd);
}

StreamFile::StreamFile(StreamFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StreamFile& StreamFile::operator=(StreamFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StreamFile::~StreamFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> StreamFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    // Without this, a write that accepts nothing would leave `bytes` unchanged and the loop would
    // never end.
    if (written == 0) return std::unexpected(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<std::size_t, std::string> StreamFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    // May be fewer bytes than the buffer holds, so callers must use the returned count.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

std::expected<void, std::string> StreamFile::flush_to_disk() {
  if (::fsync(fd_) != 0) return std::unexpected(last_os_error_text());
  return {};
}

std::expected<void, std::string> StreamFile::close() {
  // Emptied before closing, so the destructor cannot close the same number again, even after a
  // failure. A second call succeeds without doing anything.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(last_os_error_text());
  return {};
}

long current_process_id() { return static_cast<long>(::getpid()); }

}  // namespace lumetra
