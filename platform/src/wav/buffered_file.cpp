/*
 * Collects small writes in a buffer and sends them to the file in order. The inline `write`
 * handles pieces that fit and passes the others to `write_slow`; both sync functions flush before
 * asking the disk to catch up. Destruction does not flush, so the last write must be followed by
 * `flush`, `sync` or `sync_data`.
 */
#include "wav/buffered_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "files/os_error.hpp"

namespace lumetra {
namespace {

std::expected<void, std::string> write_all(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> BufferedFile::write_slow(const std::uint8_t* bytes, std::size_t count) {
  if (used_ > 0) {
    // `write` comes here only when `count` exceeds the room left, so this copy stays within
    // `bytes`. With 5000 bytes held and 5000 arriving, 3192 fill the buffer and 1808 remain after
    // the flush.
    const std::size_t room = sizeof buffer_ - used_;
    std::memcpy(buffer_ + used_, bytes, room);
    used_ = sizeof buffer_;
    bytes += room;
    count -= room;
    if (auto flushed = flush(); !flushed) return flushed;
  }
  // Copying a large piece through the buffer would only split it into more system calls.
  if (count >= sizeof buffer_) return write_all(file_.get(), bytes, count);
  while (count > 0) {
    const std::size_t room = sizeof buffer_ - used_;
    const std::size_t take = count < room ? count : room;
    std::memcpy(buffer_ + used_, bytes, take);
    used_ += take;
    bytes += take;
    count -= take;
    if (used_ == sizeof buffer_) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
  }
  return {};
}

std::expected<void, std::string> BufferedFile::flush() {
  auto written = write_all(file_.get(), buffer_, used_);
  // Cleared even when the write failed, so those bytes are dropped and a later flush does not send
  // them again.
  used_ = 0;
  return written;
}

std::expected<void, std::string> BufferedFile::sync() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (::fsync(file_.get()) != 0) return std::unexpected(last_os_error_text());
  return {};
}

std::expected<void, std::string> BufferedFile::sync_data() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (::fdatasync(file_.get()) != 0) return std::unexpected(last_os_error_text());
  return {};
}

std::expected<void, std::string> BufferedFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pwrite leaves the file position alone, so later flushes carry on where they were. Bytes
    // still in the buffer are not touched by it.
    const ssize_t written =
        ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    done += static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace lumetra
