#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumetra {

/// The file name of the install script in a transaction folder.
inline constexpr std::string_view kInstallScriptName = "install.sh";

/// The fixed install script (ASCII, LF line ends), run as `/bin/sh install.sh <plan path>`. It waits for the
/// player to end, takes the run lock with flock(1), backs up, runs the installer with `/S /UPDATE /D=<folder>`,
/// waits for the new version's health marker and restores the previous version on failure.
std::string_view install_script();

/// Writes the script to `path` (create or truncate). Fails with the system's error text.
std::expected<void, std::string> write_install_script(const std::filesystem::path& path);

}  // namespace lumetra
