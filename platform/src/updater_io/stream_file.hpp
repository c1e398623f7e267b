#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace lumetra {

/// An open file read or written in order, for downloaded packages and the updater log. Every failure is
/// the OS error text. Not thread-safe; blocks on the file system.
class StreamFile {
 public:
  /// Opens for writing at the end, creating the file (owner-only); `truncate` empties it first.
  static std::expected<StreamFile, std::string> open_for_append(const std::filesystem::path& path, bool truncate);
  /// Opens an existing file for reading from its start.
  static std::expected<StreamFile, std::string> open_for_reading(const std::filesystem::path& path);

  StreamFile(StreamFile&& other) noexcept;
  StreamFile& operator=(StreamFile&& other) noexcept;
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;
  ~StreamFile();

  /// Writes every byte of `bytes` in one system call where it can, so concurrent appends do not interleave.
  std::expected<void, std::string> write_all(std::string_view bytes);
  /// Fills the front of `buffer`; 0 at the end of the file.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer);
  /// Flushes the file's data to the disk.
  std::expected<void, std::string> flush_to_disk();
  /// Closes the file, reporting a failure to do so.
  std::expected<void, std::string> close();

 private:
  explicit StreamFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// The id of the running process.
long current_process_id();

}  // namespace lumetra
