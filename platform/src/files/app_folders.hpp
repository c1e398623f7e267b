#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumetra {

/// The application identifier every per-user folder of the program is named after.
inline constexpr std::string_view application_identifier = "com.lumetra.player";

/// The roaming data folder: $XDG_DATA_HOME (or ~/.local/share) + the identifier. Not created.
/// Fails with "unknown path" when no absolute base folder can be found.
std::expected<std::filesystem::path, std::string> roaming_data_folder();

/// The local data folder: $XDG_CACHE_HOME (or ~/.cache) + the identifier. Not created.
/// Fails with "unknown path" when no absolute base folder can be found.
std::expected<std::filesystem::path, std::string> local_data_folder();

/// The folder of the running executable (/proc/self/exe). Fails with the OS error text.
std::expected<std::filesystem::path, std::string> executable_folder();

}  // namespace lumetra
