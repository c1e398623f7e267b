#pragma once

#include <cstdint>
#include <filesystem>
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

/// Removes the files of the writer's pattern in `folder` that this user's program on this machine made and
/// whose writer has ended (their claim is left and no longer held, see `TempFileClaim`). A file without
/// such a claim (made by hand, by another user or machine, before the last boot) or whose writer still
/// runs is kept. Best effort: failures are ignored. Blocks on I/O.
void remove_stale_temp_files(const std::filesystem::path& folder);

}  // namespace lumetra
