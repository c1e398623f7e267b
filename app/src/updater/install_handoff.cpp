/*
 * Turns a chosen release into a transaction folder on disk and starts the install script on it.
 * The install folder is checked first, then the folder is created, the paths are turned into text,
 * and the snapshot, plan and script are written. Starting the script comes last because it reads
 * files that must already be complete. Errors come back as text for the caller to show.
 */
#include "updater/install_handoff.hpp"

#include <cerrno>
#include <system_error>

#include "download/package_download.hpp"
#include "files/app_folders.hpp"
#include "files/os_error.hpp"
#include "files/write_file_atomic.hpp"
#include "install/install_location.hpp"
#include "install/install_plan.hpp"
#include "install/install_script.hpp"
#include "manifest/signed_manifest.hpp"
#include "process/detached_process.hpp"
#include "updater_io/stream_file.hpp"
#include "utf8/utf8.hpp"

namespace lumetra {
namespace {

// Linux file names may hold bytes that are not UTF-8, and the plan is JSON text, so such a path is
// refused here instead of being written to the plan.
std::expected<std::string, std::string> path_text(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!check_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) return std::unexpected("path contains invalid UTF-8 characters");
  return text;
}

}  // namespace

// The first lookup that fails ends the call with its own text. The base is the parent of the local
// folder, so ~/.cache/app gives ~/.cache, and the install folder is later checked against that
// base.
std::expected<HandoffPlaces, std::string> program_handoff_places() {
  auto executable = executable_folder();
  if (!executable) return std::unexpected(executable.error());
  auto local = local_data_folder();
  if (!local) return std::unexpected(local.error());
  auto roaming = roaming_data_folder();
  if (!roaming) return std::unexpected(roaming.error());
  return HandoffPlaces{.executableFolder = *executable,
                       .localBase = local->parent_path(),
                       .localFolder = *local,
                       .roamingFolder = *roaming,
                       .shell = "/bin/sh"};
}

std::expected<void, std::string> prepare_install_handoff(const Updater& updater, const HandoffPlaces& places,
                                                         const Manifest& release,
                                                         const std::filesystem::path& package,
                                                         std::string_view snapshot) {
  if (places.executableFolder.empty()) return std::unexpected("安装目录无效");
  if (!install_folder_allowed(places.executableFolder, places.localBase))
    return std::unexpected("第一阶段仅支持当前用户 LocalAppData 下的 NSIS 安装");

  // One value serves both the folder name and the plan's parentPid, so the two agree.
  auto pid = static_cast<std::uint32_t>(current_process_id());
  std::string name = transaction_folder_name(unix_seconds_now(), pid);
  std::filesystem::path transaction = updater.updatesFolder / name;
  std::error_code failed;
  // create_directory also returns false when the folder already exists, and then it sets no error
  // code. That case is reported as file_exists, so a transaction never writes into an earlier
  // one's folder.
  if (!std::filesystem::create_directory(transaction, failed))
    return std::unexpected(os_error_text(failed ? failed : std::make_error_code(std::errc::file_exists)));

  const Artifact* artifact = find_platform_artifact(release.platforms);
  if (!artifact) return std::unexpected("没有更新包");
  // The plan below picks these by index, so a change of order here must be repeated there.
  std::expected<std::string, std::string> texts[] = {
      path_text(places.roamingFolder), path_text(places.localFolder), path_text(places.executableFolder),
      path_text(package), path_text(transaction)};
  for (const auto& text : texts)
    if (!text) return std::unexpected(text.error());
  // The token comes from the folder name, so "transaction-1766000000-42" gives "1766000000-42".
  // The hash is copied from the release's artifact and not computed from the package here.
  InstallPlan plan{.configDir = *texts[0],
                   .dataDir = *texts[1],
                   .installDir = *texts[2],
                   .installer = *texts[3],
                   .parentPid = pid,
                   .productName = std::string(kProductName),
                   .publisher = std::nullopt,
                   .publisherThumbprint = "",
                   .roamingDir = *texts[0],
                   .sha256 = artifact->sha256,
                   .testMode = updater.config.testSource,
                   .token = transaction_token(name),
                   .transaction = *texts[4],
                   .version = release.version};

  if (auto written = write_file_atomic(transaction / "recovery.lumetra", snapshot, std::nullopt); !written)
    return std::unexpected(written.error());
  if (auto written = write_file_atomic(transaction / "plan.json", install_plan_text(plan), std::nullopt); !written)
    return std::unexpected(written.error());
  std::filesystem::path script = transaction / kInstallScriptName;
  if (auto written = write_install_script(script); !written) return std::unexpected(written.error());
  return start_detached_process(places.shell, {script.string(), (transaction / "plan.json").string()});
}

}  // namespace lumetra
