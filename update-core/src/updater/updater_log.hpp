#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lumetra {

/// Above this size "updater.log" is moved to "updater.previous.log" before the next line.
inline constexpr std::uintmax_t kUpdaterLogLimit = 1048576;

/// Appends "<unix seconds> <text>\n" to "updater.log" in `updates_folder`, creating the folder and
/// rotating the log first when it is over the limit. Every failure is ignored: an operation never
/// fails because of its log. Blocks on the file system; any thread.
void append_updater_log(const std::filesystem::path& updates_folder, std::string_view text);

}  // namespace lumetra
