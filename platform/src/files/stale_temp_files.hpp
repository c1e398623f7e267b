#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace lumetra {

/// The process id and try number carried by a name of the atomic writer's pattern
/// ("." + file name + ".lumetra-" + pid + "-" + try + ".tmp"), or nothing for any other name.
struct AtomicTempName {
  long pid = 0;
  std::uint64_t try_number = 0;
};
std::optional<AtomicTempName> parse_atomic_temp_file_name(std::string_view name);

/// Removes the regular files of the writer's pattern in `folder` whose process no longer runs, and those with
/// this process's id that were written before it started (by an earlier process with the same id) and that
/// `in_flight` says no write is using. Files of any other running process are kept. Best effort: failures
/// are ignored. Blocks on I/O.
void remove_stale_temp_files(const std::filesystem::path& folder,
                             const std::function<bool(std::uint64_t try_number)>& in_flight);

}  // namespace lumetra
