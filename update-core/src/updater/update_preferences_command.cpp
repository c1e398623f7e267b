#include "updater/update_preferences_command.hpp"

#include <system_error>

#include "files/os_error.hpp"
#include "files/write_file_atomic.hpp"
#include "manifest/signed_manifest.hpp"

namespace lumetra {

std::expected<void, std::string> save_update_preferences(const Updater& updater, const Preferences& preferences) {
  std::error_code error;
  std::filesystem::create_directories(updater.updatesFolder, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return write_file_atomic(updater.updatesFolder / kPreferencesFileName, preferences_file_text(preferences),
                           std::nullopt);
}

std::expected<UpdateStatus, std::string> change_update_preferences(Updater& updater, std::string_view channel,
                                                                   bool automatic, bool defer) {
  if (channel != "stable" && channel != "beta") return std::unexpected(std::string("无效的更新通道"));
  auto guard = updater.state.lock();
  if (!guard) return std::unexpected(guard.error());
  UpdaterState& state = **guard;
  if (state.busy) return std::unexpected(std::string("请等待当前更新操作完成"));

  Preferences changed = state.status.preferences;
  const bool channel_changed = changed.channel != channel;
  changed.channel = std::string(channel);
  changed.automatic = automatic;
  changed.deferredUntil = defer ? unix_seconds_now() + kDeferSeconds : 0;
  if (auto saved = save_update_preferences(updater, changed); !saved) return std::unexpected(saved.error());

  state.status.preferences = std::move(changed);
  if (channel_changed) {
    state.status.release.reset();
    state.verifiedPackage.reset();
    state.status.phase = UpdatePhase::Idle;
    state.status.belowMinimum = false;
    state.status.compatible = true;
    state.status.message = "通道已切换，请检查更新";
  }
  return state.status;
}

}  // namespace lumetra
