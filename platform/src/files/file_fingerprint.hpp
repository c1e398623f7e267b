#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace lumetra {

/// A source file's identity as the file system reports it, to notice a file that changed.
struct FileFingerprint {
  std::uint64_t size = 0;
  /// Last-write time since 1970 at the file system's resolution; absent when it gives none.
  std::optional<std::chrono::nanoseconds> last_write;

  bool operator==(const FileFingerprint&) const = default;
};

/// Size and last-write time of `path` (links followed), from metadata only; the file is never
/// opened. Fails with the OS error text. Blocks on the file system; any thread.
std::expected<FileFingerprint, std::string> read_file_fingerprint(const std::filesystem::path& path);

}  // namespace lumetra
