#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra {

/// Starts `program` with exactly `arguments` (no shell) in a session of its own and does not wait for it:
/// a hang-up or Ctrl-C in the caller's terminal does not reach it. Standard streams, environment and
/// working folder are the caller's. Failure is the system's error text.
std::expected<void, std::string> start_detached_process(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments);

/// The arguments of the running process, its program path first (from /proc/self/cmdline).
std::vector<std::string> process_arguments();

}  // namespace lumetra
