/*
 * Chooses a lock file in a private folder and takes an exclusive flock on it without waiting.
 * `run_lock_path` only settles the place, creating the fallback folder if needed;
 * `try_acquire_run_lock` opens the file and locks it. The RunLock it returns owns the descriptor,
 * and its destructor closes it.
 */
#include "run_lock/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumetra {
namespace {

constexpr const char* lock_name = "VQKLumetra.UpdateExclusive.lock";

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// A folder counts only when it is ours and nobody else may write into it, so no other user can swap the file.
bool private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return false;
  // Mode 0755 passes, while 0775 fails on the group write bit.
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}

}  // namespace

RunLock::RunLock(RunLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

RunLock::~RunLock() {
  if (fd_ >= 0) close(fd_);
}

std::expected<std::filesystem::path, std::string> run_lock_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && private_folder(runtime)) return std::filesystem::path(runtime) / lock_name;

  std::filesystem::path fallback = "/tmp/lumetra-" + std::to_string(geteuid());
  // An existing folder is fine here, because the check below decides whether it can be used.
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  if (!private_folder(fallback)) return std::unexpected("run lock folder " + fallback.string() + " is not private");
  return fallback / lock_name;
}

std::expected<RunLock, std::string> try_acquire_run_lock(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_error(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno before the text is built.
    int code = errno;
    close(fd);
    return std::unexpected(os_error(code));
  }
  return RunLock(fd, path);
}

}  // namespace lumetra
