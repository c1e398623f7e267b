#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumetra {

/// The largest show file read or written, in bytes.
inline constexpr std::size_t kShowFileLimit = 4'194'304;

/// The outer form of a show: at most 4 MiB, one JSON value, an object with "version" the integer 1 and
/// "groups" and "cues" arrays. Any thread.
std::expected<void, std::string> validate_show_text(std::string_view text);

/// Body of `read_show`: the file's text exactly as stored, once its outer form passes. A path holding a NUL,
/// or naming a folder, device or FIFO, is refused without opening anything. Blocks on file I/O.
std::expected<std::string, std::string> load_show_file(const std::filesystem::path& path);

/// Body of `write_show`: stores `data` atomically, keeping the replaced show as "<stem>.backup.json"; refuses
/// to replace a file that is not a show (a folder, device or FIFO is never opened), a link to nothing, and a
/// path holding a NUL. Blocks on file I/O.
std::expected<void, std::string> store_show_file(const std::filesystem::path& path, std::string_view data);

/// The backup path of a show: its last extension replaced by "backup.json". Where that name is longer than
/// the folder's names may be, the stem is cut and a mark of the whole name added, so that no two shows share
/// a cut backup and no backup is the show itself; fails with the operator's text when even that does not fit.
/// Asks the folder's file system for its name limit.
std::expected<std::filesystem::path, std::string> show_backup_path(const std::filesystem::path& path);

/// The same for a folder whose names hold at most `name_max` bytes.
std::expected<std::filesystem::path, std::string> show_backup_path(const std::filesystem::path& path,
                                                                   std::size_t name_max);

}  // namespace lumetra
