#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

/// The updater's build settings, fixed for the run and never written to disk.
struct UpdaterConfig {
  std::string endpoint;   ///< https URL of the publisher's update folder (path ends in "/updates")
  std::string publicKey;  ///< base64 of the two-line minisign public-key text that signs releases
  bool testSource = false;  ///< admits plain http on a numeric loopback address; false in release builds
  /// Trust anchors replacing the built-in root list, set only by tests; release builds leave it empty.
  std::optional<std::filesystem::path> testCaFile;
};

/// The version text of the running program.
inline constexpr std::string_view kRunningVersion = "1.3.7";

/// The platform key of this build's packages in a manifest.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

}  // namespace lumetra
