#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "process/unique_fd.hpp"

namespace lumetra {

/// A started child with its standard output and standard error pipes (read ends, close-on-exec).
struct ChildProcess {
  pid_t pid = -1;
  UniqueFd stdout_pipe;
  UniqueFd stderr_pipe;
};

/// How a child ended: its exit code, or the signal that ended it.
struct ChildExit {
  bool signalled = false;
  int code = 0;    // exit code when not signalled
  int signal = 0;  // terminating signal when signalled
};

/// Starts `program` with exactly `arguments` (no shell), standard input the null device and
/// standard output and error on new pipes; environment and working folder are inherited, with
/// `extra_environment` ("NAME=value" entries) added. The child leads a process group of its own, so that it
/// and whatever it starts can be ended together. Blocks briefly (fork/exec); failure is the system's error text.
std::expected<ChildProcess, std::string> spawn_with_pipes(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& extra_environment = {});

/// Sends SIGKILL to the child alone; true when the signal was delivered (a finished, unreaped child counts).
bool kill_child(pid_t pid) noexcept;

/// Sends SIGKILL to the child's whole process group. Call it only before the child is reaped: until then
/// its id cannot pass to another process, nor its group to another group.
void kill_child_group(pid_t pid) noexcept;

/// True once the child has ended, false while it runs; it is not reaped (waitid WNOWAIT), so its id and group
/// stay its own. Failure: the system's error text.
std::expected<bool, std::string> child_has_ended(pid_t pid);

/// Non-blocking exit check (waitpid WNOHANG): empty while running, the exit once reaped.
std::expected<std::optional<ChildExit>, std::string> poll_child_exit(pid_t pid);

/// Waits without a time limit for the child to end and reaps it.
std::expected<ChildExit, std::string> wait_child_exit(pid_t pid);

}  // namespace lumetra
