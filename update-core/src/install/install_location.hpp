#pragma once

#include <filesystem>

namespace lumetra {

/// Whether an update may replace the program installed in `folder`: the physical folder lies strictly inside
/// the physical per-user local folder `local_base` (whole path components) and holds no link. The install
/// script and the installer apply the same rule, so a hand-off the program starts is never refused there.
/// Reads the file system; any error refuses.
bool install_folder_allowed(const std::filesystem::path& folder, const std::filesystem::path& local_base);

}  // namespace lumetra
