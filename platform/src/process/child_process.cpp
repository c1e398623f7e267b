/*
 * Starts a child with its output on two pipes, then lets the caller kill it, watch it and collect
 * its exit. The pid is the only link between these calls; no record of children is kept here. An
 * ended child keeps its pid until poll_child_exit or wait_child_exit reaps it, so kill_child_group
 * and child_has_ended belong before that. Failures come back as the system's text, and waits
 * interrupted by a signal are repeated.
 */
#include "process/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/os_error.hpp"
#include "process/path_text.hpp"

extern char** environ;

namespace lumetra {
namespace {

// 1048576 bytes, sixteen times the usual 64 KiB.
constexpr int kOutputPipeBytes = 1 << 20;

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

std::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Takes a status from a wait that reports only ended children. An exit with 3 gives code 3 and
// signal 0; a SIGKILL gives signal 9 and code 0.
ChildExit exit_from_status(int status) {
  if (WIFSIGNALED(status)) return ChildExit{.signalled = true, .code = 0, .signal = WTERMSIG(status)};
  return ChildExit{.signalled = false, .code = WEXITSTATUS(status), .signal = 0};
}

}  // namespace

std::expected<ChildProcess, std::string> spawn_with_pipes(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& extra_environment) {
  // C strings end at the first NUL, so an argument "a\0b" would reach the child as "a"; it is
  // refused before any pipe is opened.
  if (path_has_nul(program.native())) return std::unexpected(nul_in_path_text());
  for (const auto& argument : arguments) {
    if (path_has_nul(argument)) return std::unexpected(nul_in_path_text());
  }
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  // A larger pipe lets a fast writer run ahead instead of waking the reader every 64 KiB;
  // the system may refuse, which only costs speed.
  (void)::fcntl(out->first.get(), F_SETPIPE_SZ, kOutputPipeBytes);
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  SpawnActions file_actions;
  auto& actions = file_actions.actions;
  // dup2 clears close-on-exec on the child's copies only; every other pipe end stays closed in it.
  if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, out->second.get(), 1) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, err->second.get(), 2) != 0) {
    return std::unexpected(os_error_text(ENOMEM));
  }

  std::vector<char*> argv;
  std::string program_text = program.native();
  argv.push_back(program_text.data());
  // argv needs writable pointers, so it points into these copies; they must neither grow nor go
  // away before posix_spawn returns.
  std::vector<std::string> owned(arguments);
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> added(extra_environment);
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  for (auto& entry : added) environment.push_back(entry.data());
  environment.push_back(nullptr);

  // Group 0 makes the child's own pid its group id, which is why kill_child_group can address the
  // group as -pid.
  SpawnAttributes attributes;
  if (posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETPGROUP) != 0 ||
      posix_spawnattr_setpgroup(&attributes.attributes, 0) != 0) {
    return std::unexpected(os_error_text(EINVAL));
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes.attributes, argv.data(),
                               environment.data());
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return std::unexpected(os_error_text(rc));
  // Only the read ends leave; the write ends go with out and err. If the parent kept one open, the
  // reader would never see end of stream.
  return ChildProcess{.pid = pid, .stdout_pipe = std::move(out->first), .stderr_pipe = std::move(err->first)};
}

// The guard matters because kill gives 0 and negative ids a wider meaning: -1, the default pid,
// would signal every process the caller may signal.
bool kill_child(pid_t pid) noexcept { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

void kill_child_group(pid_t pid) noexcept {
  if (pid > 0) ::kill(-pid, SIGKILL);
}

std::expected<bool, std::string> child_has_ended(pid_t pid) {
  // Zeroed because waitid also returns 0 while the child still runs, leaving si_pid at 0; only an
  // ended child puts its pid there.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(os_error_text(errno));
  return info.si_pid == pid;
}

std::expected<std::optional<ChildExit>, std::string> poll_child_exit(pid_t pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(os_error_text(errno));
  if (rc == 0) return std::optional<ChildExit>{};
  return std::optional<ChildExit>{exit_from_status(status)};
}

std::expected<ChildExit, std::string> wait_child_exit(pid_t pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(os_error_text(errno));
  return exit_from_status(status);
}

}  // namespace lumetra
