#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace lumetra {

/// The health acknowledgement: with no startup warning and the health flag's token in `arguments`, writes
/// "health.ok" (the running version) into the transaction folder of `roaming_folder` when its plan names
/// `running_version`. Without the flag it does nothing and succeeds; the folder's lookup failure counts only
/// with the flag. Blocks briefly on the file system.
std::expected<void, std::string> acknowledge_update_health(std::string_view startup_warning,
                                                           std::span<const std::string> arguments,
                                                           const std::expected<std::filesystem::path, std::string>& roaming_folder,
                                                           std::string_view running_version);

}  // namespace lumetra
