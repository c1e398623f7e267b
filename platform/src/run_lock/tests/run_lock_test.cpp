#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "run_lock/run_lock.hpp"

namespace lumetra {
namespace {

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    char name[] = "/tmp/run-lock-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

// A child that takes the lock, tells the parent through a pipe, then sleeps until it is killed.
pid_t spawn_holder(const std::filesystem::path& lock) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    auto held = try_acquire_run_lock(lock);
    char byte = held ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  return byte == 'y' ? child : -1;
}

TEST(RunLock, IsRefusedWhileAnotherProcessHoldsItAndFreeOnceThatProcessIsKilled) {
  TempFolder folder;
  auto lock = folder.path / "VQKLumetra.UpdateExclusive.lock";
  pid_t holder = spawn_holder(lock);
  ASSERT_GT(holder, 0);

  auto second = try_acquire_run_lock(lock);
  EXPECT_FALSE(second.has_value());

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  auto after = try_acquire_run_lock(lock);
  ASSERT_TRUE(after.has_value()) << after.error();
}

TEST(RunLock, IsNotInheritedByAProgramThisProcessStarts) {
  TempFolder folder;
  auto lock = folder.path / "VQKLumetra.UpdateExclusive.lock";
  pid_t child = -1;
  {
    auto held = try_acquire_run_lock(lock);
    ASSERT_TRUE(held.has_value());
    // The write end closes on exec, so end-of-file on the read end says the child has exec'd.
    int execd[2];
    ASSERT_EQ(pipe2(execd, O_CLOEXEC), 0);
    child = fork();
    if (child == 0) {
      execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(execd[1]);
    char byte;
    while (read(execd[0], &byte, 1) > 0) {
    }
    close(execd[0]);
  }
  // Our descriptor is closed; the lock is free again unless the child kept a copy across exec.
  auto again = try_acquire_run_lock(lock);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(again.has_value());
}

TEST(RunLock, LivesInTheRuntimeFolderOrAPrivateFolderUnderTmp) {
  TempFolder runtime;
  std::filesystem::permissions(runtime.path, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  EXPECT_EQ(run_lock_path().value(), runtime.path / "VQKLumetra.UpdateExclusive.lock");

  unsetenv("XDG_RUNTIME_DIR");
  auto fallback = run_lock_path();
  ASSERT_TRUE(fallback.has_value()) << fallback.error();
  EXPECT_EQ(fallback->parent_path(), "/tmp/lumetra-" + std::to_string(geteuid()));
  EXPECT_EQ(fallback->filename(), "VQKLumetra.UpdateExclusive.lock");

  setenv("XDG_RUNTIME_DIR", "relative/folder", 1);
  EXPECT_EQ(run_lock_path()->parent_path(), fallback->parent_path());
}

}  // namespace
}  // namespace lumetra
