#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "manifest/manifest.hpp"
#include "updater/updater.hpp"

namespace lumetra {

/// Where a hand-off writes and what it starts; the program's own folders unless a test sets them.
struct HandoffPlaces {
  std::filesystem::path executableFolder;  ///< folder of the running executable
  std::filesystem::path localBase;         ///< per-user local data base ($XDG_CACHE_HOME or ~/.cache)
  std::filesystem::path localFolder;       ///< the program's local data folder
  std::filesystem::path roamingFolder;     ///< the program's roaming data folder
  std::filesystem::path shell = "/bin/sh";
};

/// The program's own places; fails with the system's or the folder lookup's text.
std::expected<HandoffPlaces, std::string> program_handoff_places();

/// Writes a new transaction folder in the updates folder ("recovery.lumetra", "plan.json", "install.sh")
/// and starts the install script on it in a session of its own, without waiting. Refuses, before writing
/// anything, an install folder that the install script and the installer would refuse (install_location.hpp).
/// Called with the engine lock held; blocks on the file system briefly.
std::expected<void, std::string> prepare_install_handoff(const Updater& updater, const HandoffPlaces& places,
                                                         const Manifest& release,
                                                         const std::filesystem::path& package,
                                                         std::string_view snapshot);

}  // namespace lumetra
