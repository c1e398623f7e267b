#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

/// Everything the install script needs, written as "plan.json" in the transaction folder. Members in
/// ascending byte order of their names, which is also the order they are written in.
struct InstallPlan {
  std::string configDir;    ///< roaming data folder of the program (folder of the settings and "updates")
  std::string dataDir;      ///< local data folder of the program
  std::string installDir;   ///< folder of the running executable
  std::string installer;    ///< the verified package
  std::uint32_t parentPid = 0;
  std::optional<std::string> productName;
  std::optional<std::string> publisher;
  std::string publisherThumbprint;  ///< empty: the script asks for no publisher signature
  std::string roamingDir;
  std::string sha256;  ///< the package digest as the manifest gives it
  bool testMode = false;
  std::string token;
  std::string transaction;  ///< full path of the transaction folder
  std::string version;      ///< version of the release being installed
};

/// The product name of this build.
inline constexpr std::string_view kProductName = "VQK LUMETRA";

/// The plan's file text: pretty with a two-blank indent, no final line feed.
std::string install_plan_text(const InstallPlan& plan);

/// "transaction-<seconds>-<pid>".
std::string transaction_folder_name(std::uint64_t seconds, std::uint32_t pid);

/// The text after the first "transaction-" in a folder name; empty when there is none.
std::string transaction_token(std::string_view folder_name);

}  // namespace lumetra
