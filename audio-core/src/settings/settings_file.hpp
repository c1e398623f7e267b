#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "settings/settings.hpp"

namespace lumetra {

/// The largest settings file that is read at all, in bytes.
inline constexpr std::size_t settings_file_limit = 65536;

/// What start-up uses: the document and, when the file could not be used, the warning.
struct SettingsLoad {
  Settings settings;
  std::optional<std::string> warning;
};

/// Reads the settings file at start-up. A missing file gives the defaults without a warning; a
/// file that cannot be read, is too large, does not parse or does not validate gives the
/// defaults and "设置文件读取失败，原文件已保留：" + the reason. Never writes. Blocks on file I/O.
SettingsLoad load_settings_file(const std::filesystem::path& path);

/// Writes `settings` as the pretty file text to `path` atomically, creating its folder. The file
/// replaced is kept as "….backup.json" when it was a valid document, else as
/// "….corrupt-{ns since 1970}.json". On failure the file is unchanged. Blocks on file I/O; the
/// caller holds the engine lock so saves never overlap.
std::expected<void, std::string> save_settings(const std::filesystem::path& path,
                                               const Settings& settings);

/// "设置未应用，已尝试恢复旧输出：" followed by `reason`.
std::string format_settings_not_applied(const std::string& reason);

}  // namespace lumetra
