#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lumetra {

/// The lock that keeps a second player and the install script out while this process runs.
/// Held by an open descriptor with flock(LOCK_EX); the kernel drops it when the process ends, however it ends.
class RunLock {
 public:
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&&) = delete;
  RunLock(const RunLock&) = delete;
  ~RunLock();

  /// The lock file this lock holds.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::expected<RunLock, std::string> try_acquire_run_lock(const std::filesystem::path&);
  RunLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

/// The lock file: $XDG_RUNTIME_DIR/VQKLumetra.UpdateExclusive.lock, or the same name in a folder of this user
/// under /tmp when there is no usable runtime folder.
std::expected<std::filesystem::path, std::string> run_lock_path();

/// Takes the lock without waiting. Fails when another process holds it or the file cannot be opened.
std::expected<RunLock, std::string> try_acquire_run_lock(const std::filesystem::path& path);

}  // namespace lumetra
