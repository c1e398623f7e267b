#pragma once

// Mounts the test file system (test_fs.cpp) for the length of a test: a folder whose names hold at most a
// given number of bytes and whose entries named "*.unreadable" fail a listing once.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace lumetra::testing {

class TestFileSystem {
 public:
  /// Mounts it over `mountpoint` (created), passing through to `backing` (created). `mounted()` says false
  /// where this machine cannot mount one (no FUSE device, no right to mount, the helper not built).
  /// It holds names of `name_max` bytes and reports `reported_name_max` as its limit (`name_max` when 0).
  TestFileSystem(const std::filesystem::path& backing, const std::filesystem::path& mountpoint, std::size_t name_max,
                 std::size_t reported_name_max = 0)
      : mountpoint_(mountpoint) {
    std::filesystem::create_directories(backing);
    std::filesystem::create_directories(mountpoint);
    const std::string helper = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lumetra-test-fs").string();
    if (::access(helper.c_str(), X_OK) != 0) return;
    const std::string limit = std::to_string(name_max);
    const std::string reported = std::to_string(reported_name_max == 0 ? name_max : reported_name_max);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(helper.c_str(), helper.c_str(), backing.c_str(), limit.c_str(), mountpoint.c_str(), reported.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !mounted_; ++i) {
      // Mounted once the folder is on a device of its own.
      struct stat folder {};
      struct stat parent {};
      mounted_ = ::stat(mountpoint.c_str(), &folder) == 0 && ::stat(mountpoint.parent_path().c_str(), &parent) == 0 &&
                 folder.st_dev != parent.st_dev;
      if (!mounted_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      int ignored;
      if (!mounted_ && ::waitpid(pid_, &ignored, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
    }
  }
  ~TestFileSystem() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::umount2(mountpoint_.c_str(), MNT_DETACH);
  }
  TestFileSystem(const TestFileSystem&) = delete;
  TestFileSystem& operator=(const TestFileSystem&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path mountpoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace lumetra::testing
