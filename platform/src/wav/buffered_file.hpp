#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>

#include "process/unique_fd.hpp"

namespace lumetra {

/// Writes an owned file through one 8192-byte buffer; a piece at least as large as the buffer goes to the
/// file directly once the buffer is out. Blocking file I/O; one thread.
class BufferedFile {
 public:
  explicit BufferedFile(UniqueFd file) noexcept : file_(std::move(file)) {}

  /// Appends bytes; the buffer goes to the file when full. Failure: the OS error text.
  std::expected<void, std::string> write(const void* bytes, std::size_t count) {
    if (count <= sizeof buffer_ - used_) {
      std::memcpy(buffer_ + used_, bytes, count);
      used_ += count;
      return {};
    }
    return write_slow(static_cast<const std::uint8_t*>(bytes), count);
  }
  /// Writes the buffer out. Failure: the OS error text.
  std::expected<void, std::string> flush();
  /// Flushes, then waits until the file's data is on the disk (fsync).
  std::expected<void, std::string> sync();
  /// Flushes, then waits until the file's data and what reading it back needs (its size) are on the disk
  /// (fdatasync).
  std::expected<void, std::string> sync_data();
  /// Writes bytes at an absolute offset, past the buffer (for lengths filled in at the end).
  std::expected<void, std::string> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  /// The descriptor, still owned.
  int fd() const noexcept { return file_.get(); }

 private:
  std::expected<void, std::string> write_slow(const std::uint8_t* bytes, std::size_t count);

  UniqueFd file_;
  std::size_t used_ = 0;
  std::uint8_t buffer_[8192];
};

}  // namespace lumetra
