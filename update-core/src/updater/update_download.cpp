#include "updater/update_download.hpp"

#include "acceptance/manifest_acceptance.hpp"
#include "download/package_download.hpp"
#include "manifest/signed_manifest.hpp"
#include "updater/operation_failure.hpp"
#include "updater/updater_log.hpp"

namespace lumetra {
namespace {

// Status change and event for one progress report, as the download thread sends them.
void report_progress(Updater& updater, const UpdateEventSink& sink, std::uint64_t received, std::uint64_t total,
                     std::uint8_t attempt) {
  {
    auto guard = updater.state.lock();
    if (guard) {
      UpdateStatus& status = (*guard)->status;
      status.downloaded = received;
      status.total = total;
      status.message = "下载中 · 第 " + std::to_string(attempt) + " 次尝试";
    }
  }
  emit_update_status(updater, sink);
}

}  // namespace

std::expected<UpdateStatus, std::string> run_update_download(Updater& updater, const UpdateEventSink& sink,
                                                             std::chrono::milliseconds retry_wait) {
  DownloadJob job;
  {
    auto guard = updater.state.lock();
    if (!guard) return std::unexpected(guard.error());
    UpdaterState& state = **guard;
    UpdateStatus& status = state.status;
    if (state.busy) return std::unexpected(std::string("更新操作正在进行"));
    if (!status.release) return std::unexpected(std::string("请先检查更新"));
    const Manifest& release = *status.release;
    const auto& highest = status.preferences.highest;
    const auto found = highest.find(release.channel);
    const std::uint64_t floor = found == highest.end() ? 0 : found->second;
    if (auto acceptable = check_manifest_acceptable(release, status.preferences.channel, floor, unix_seconds_now());
        !acceptable) {
      return std::unexpected(acceptable.error());
    }
    if (!status.compatible) return std::unexpected(std::string("本版本需要先安装兼容的中间版本，请联系发行方"));
    const Artifact* artifact = find_platform_artifact(release.platforms);
    if (artifact == nullptr) return std::unexpected(std::string("没有此平台的更新包"));

    job = DownloadJob{updater.config.publicKey, updater.config.testSource, updater.config.testCaFile, *artifact,
                      updater.updatesFolder / "downloads", retry_wait};
    state.busy = true;
    status.phase = UpdatePhase::Downloading;
    status.message = "正在后台下载；不会安装或重启";
    status.total = artifact->bytes;
  }
  // From here on busy is set: whatever fails, even by an exception, ends through finish_update_operation.
  const auto outcome = failure_as_text([&]() -> std::expected<void, std::string> {
    emit_update_status(updater, sink);
    const auto downloaded =
        download_package(job, [&](std::uint64_t received, std::uint64_t total, std::uint8_t attempt) {
          report_progress(updater, sink, received, total, attempt);
        });
    if (!downloaded) return std::unexpected(downloaded.error());
    auto guard = updater.state.lock();
    if (!guard) return std::unexpected(guard.error());
    UpdaterState& state = **guard;
    state.verifiedPackage = *downloaded;
    state.status.phase = UpdatePhase::Ready;
    state.status.downloaded = state.status.total;
    state.status.message = "下载已通过签名和 SHA-256 校验。停止播放并确认后才会安装。";
    return {};
  });
  append_updater_log(updater.updatesFolder, "download_finished");
  return finish_update_operation(updater, sink, outcome);
}

}  // namespace lumetra
