/*
 * Resolves paths and opens files while keeping folders, devices and FIFOs out of reads. Path texts
 * are checked for NUL first, then copied into a string, since a string_view need not be
 * NUL-terminated.
 */
#include "process/regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/os_error.hpp"
#include "process/path_text.hpp"

namespace lumetra {

std::string not_regular_file_text() { return "只能导入普通文件：该路径是文件夹、设备或管道"; }

std::expected<std::string, std::string> canonical_file_path(std::string_view path) {
  if (path_has_nul(path)) return std::unexpected(nul_in_path_text());
  const std::string text(path);
  UniqueFd fd(::open(text.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  // The kernel shows an open descriptor as a link to its file, so one readlink gives the path with
  // all links already resolved.
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  std::string result(PATH_MAX + 1, '\0');
  const ssize_t length = ::readlink(link.c_str(), result.data(), result.size());
  if (length < 0) return std::unexpected(os_error_text(errno));
  // readlink cuts long results silently, so a full buffer counts as cut. With PATH_MAX at 4096 the
  // buffer holds 4097: a length of 4096 passes, 4097 is refused.
  if (static_cast<std::size_t>(length) >= result.size()) return std::unexpected(os_error_text(ENAMETOOLONG));
  result.resize(static_cast<std::size_t>(length));
  return result;
}

bool is_regular_file_path(std::string_view path) noexcept {
  if (path_has_nul(path)) return false;
  struct stat info {};
  const std::string text(path);
  return ::stat(text.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::expected<UniqueFd, std::string> open_regular_file(std::string_view path) {
  if (path_has_nul(path)) return std::unexpected(nul_in_path_text());
  const std::string text(path);
  struct stat info {};
  if (::stat(text.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular_file_text());
  // Non-blocking so that a FIFO swapped in after the check cannot hang the open; checked again below.
  UniqueFd fd(::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(os_error_text(errno));
  // fstat asks about the opened descriptor, so this answer holds even if the path now names
  // something else.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular_file_text());
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Clears only the non-blocking flag and keeps the others, so the caller gets an ordinary
  // blocking descriptor.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
  return fd;
}

}  // namespace lumetra
