/*
 * A single statx call supplies both size and time, and its errno is turned into text at once on
 * failure.
 */
#include "files/file_fingerprint.hpp"

#include "files/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace lumetra {

std::expected<FileFingerprint, std::string> read_file_fingerprint(const std::filesystem::path& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_MTIME, &status) != 0) {
    return std::unexpected(last_os_error_text());
  }
  FileFingerprint fingerprint;
  fingerprint.size = status.stx_size;
  // The mask tells which fields were filled in; without this bit the time stays absent instead of
  // reading as 1970.
  if (status.stx_mask & STATX_MTIME) {
    fingerprint.last_write = std::chrono::seconds(status.stx_mtime.tv_sec) +
                             std::chrono::nanoseconds(status.stx_mtime.tv_nsec);
  }
  return fingerprint;
}

}  // namespace lumetra
