/*
 * Performs one update check: fetches the signed manifest of the chosen channel, judges it against
 * the running version and records the result in the shared state. The state lock is held for the
 * short steps at both ends and released during the fetch; in between, the busy flag keeps a second
 * check out. Once busy is set, every path must reach finish_update_operation, which clears it and
 * sends the final status.
 */
#include "updater/update_check.hpp"

#include "download/package_download.hpp"
#include "endpoint/manifest_fetch.hpp"
#include "updater/operation_failure.hpp"
#include "updater/rollout.hpp"
#include "updater/update_preferences_command.hpp"
#include "updater/updater_log.hpp"
#include "version/semantic_version.hpp"

namespace lumetra {
namespace {

struct Verdict {
  bool offered = false;
  bool belowMinimum = false;
  bool compatible = true;
};

// Stops at the first version text that does not parse. For example, running 1.3.7 with version
// 1.4.0, minimum 1.0.0 and minUpgradeFrom 1.1.0 is newer, not below the minimum and compatible.
std::expected<Verdict, std::string> judge(const Manifest& manifest, std::string_view running_text,
                                          std::string_view installation) {
  const auto running = parse_semantic_version(running_text);
  if (!running) return std::unexpected(running.error());
  const auto version = parse_semantic_version(manifest.version);
  if (!version) return std::unexpected(version.error());
  const auto minimum = parse_semantic_version(manifest.minSupportedVersion);
  if (!minimum) return std::unexpected(minimum.error());
  const auto upgrade_from = parse_semantic_version(manifest.minUpgradeFrom);
  if (!upgrade_from) return std::unexpected(upgrade_from.error());

  Verdict verdict;
  const bool newer = compare_versions(*version, *running) > 0;
  verdict.belowMinimum = compare_versions(*running, *minimum) < 0;
  verdict.compatible = compare_versions(*running, *upgrade_from) >= 0;
  const auto bucket = rollout_bucket(rollout_key(installation, manifest.channel, manifest.version));
  // Compatibility plays no part in the offer: a release that needs an intermediate version can
  // still be shown, and the download then refuses it.
  verdict.offered = release_offered(newer, bucket, manifest.rollout, verdict.belowMinimum);
  return verdict;
}

// The verified package stays only for the same version with the same package of this platform.
bool same_package(const std::optional<Manifest>& old_release, const Manifest& fresh) {
  if (!old_release || old_release->version != fresh.version) return false;
  const Artifact* before = find_platform_artifact(old_release->platforms);
  const Artifact* after = find_platform_artifact(fresh.platforms);
  // Two releases that both lack this platform count as the same; a package on one side only is a
  // change.
  if (before == nullptr || after == nullptr) return before == after;
  return before->sha256 == after->sha256;
}

// Keeps the lock for the whole update, so no reader sees a half-recorded verdict.
std::expected<void, std::string> record(Updater& updater, const Manifest& manifest, const Verdict& verdict) {
  auto guard = updater.state.lock();
  if (!guard) return std::unexpected(guard.error());
  UpdaterState& state = **guard;
  UpdateStatus& status = state.status;

  Preferences raised = status.preferences;
  // Raised even when the release is not offered; the next check of this channel passes it on as
  // its floor.
  raised.highest[manifest.channel] = manifest.sequence;
  // Saved before memory changes, so a failed save leaves the status as it was.
  if (auto saved = save_update_preferences(updater, raised); !saved) return std::unexpected(saved.error());
  status.preferences = std::move(raised);

  if (!same_package(status.release, manifest)) {
    state.verifiedPackage.reset();
    status.downloaded = 0;
  }
  status.belowMinimum = verdict.belowMinimum;
  status.compatible = verdict.compatible;
  if (verdict.offered && find_platform_artifact(manifest.platforms) != nullptr) {
    // A repeated check of an unchanged release goes straight back to Ready, without a new
    // download.
    status.phase = state.verifiedPackage ? UpdatePhase::Ready : UpdatePhase::Available;
    status.message = verdict.belowMinimum ? "当前版本低于发行方最低兼容版本，请在非演出时升级。播放不会被禁用。"
                                          : "有新版本可用，可先后台下载，安装前需再次确认。";
    status.release = manifest;
  } else {
    status.phase = UpdatePhase::Current;
    status.message = "当前通道暂无适用于此客户端的更新（包含灰度范围）";
    status.release.reset();
    state.verifiedPackage.reset();
  }
  return {};
}

}  // namespace

// A busy or unconfigured updater is no error: the caller gets the present status and no event is
// sent.
std::expected<UpdateStatus, std::string> run_update_check(Updater& updater, const UpdateEventSink& sink) {
  std::string channel;
  std::string installation;
  std::string running;
  std::uint64_t floor = 0;
  {
    auto guard = updater.state.lock();
    if (!guard) return std::unexpected(guard.error());
    UpdaterState& state = **guard;
    if (state.busy || !state.status.configured) return state.status;
    state.busy = true;
    state.status.phase = UpdatePhase::Checking;
    state.status.message = "正在检查签名版本清单…";
    // Copied so that the fetch can work without the lock; the block ends before the event is sent
    // because that takes the lock again.
    channel = state.status.preferences.channel;
    installation = state.status.preferences.installation;
    running = state.status.current;
    const auto& highest = state.status.preferences.highest;
    // A channel without a recorded sequence keeps the floor at 0.
    if (const auto found = highest.find(channel); found != highest.end()) floor = found->second;
  }
  // From here on busy is set: whatever fails, even by an exception, ends through finish_update_operation.
  const auto outcome = failure_as_text([&]() -> std::expected<void, std::string> {
    emit_update_status(updater, sink);
    const auto manifest = fetch_signed_manifest(updater.config, channel, floor);
    if (!manifest) return std::unexpected(manifest.error());
    const auto verdict = judge(*manifest, running, installation);
    if (!verdict) return std::unexpected(verdict.error());
    return record(updater, *manifest, *verdict);
  });
  // Logged for failures too, ahead of the failure's own line.
  append_updater_log(updater.updatesFolder, "manifest_check_finished");
  return finish_update_operation(updater, sink, outcome);
}

}  // namespace lumetra
