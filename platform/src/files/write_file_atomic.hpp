#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

/// Replaces `target` with `data` through a fresh temporary file in the same folder, so a reader
/// sees the whole old or the whole new content. A `target` that is a link is written through: the file it
/// leads to is replaced and the link stays. When `backup` is given and the target exists,
/// the target is copied there (replacing it) just before the rename. On failure the target is
/// unchanged and no temporary file is left. The backup is replaced through a temporary file of its own,
/// so it too holds a whole old or new content after a crash. Before writing, temporary files that this
/// user's program on this machine left in the folder when a write ended mid-way are removed. A path holding
/// a NUL is refused. Blocks on disk I/O on the caller's thread; any thread.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view data,
                                                   const std::optional<std::filesystem::path>& backup);

/// The refusal when the file to be kept as the backup is a folder, device or FIFO.
std::string not_regular_target_text();

/// The name of try `try_number` for a target named `file_name` in process `pid`; the file name part is
/// cut when the whole would not fit in a name of `name_max` bytes.
std::string atomic_temp_file_name(const std::string& file_name, long pid, std::uint64_t try_number,
                                  std::size_t name_max = 255);

namespace detail {
/// The try number the next temporary name will draw; for tests that stage stale names.
std::uint64_t peek_atomic_try_counter();
/// Creates the temporary file of one write to `target` and leaves it with its claim, as a writer killed
/// mid-write would; returns its path. For tests that stage what a crash leaves.
std::expected<std::filesystem::path, std::string> leave_temp_file_for(const std::filesystem::path& target);
}  // namespace detail

}  // namespace lumetra
