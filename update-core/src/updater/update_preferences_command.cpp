#include "updater/update_preferences_command.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "files/os_error.hpp"
#include "files/write_file_atomic.hpp"
#include "manifest/signed_manifest.hpp"
#include "preferences/accepted_state.hpp"

namespace lumetra {

namespace {

// A file that exists but cannot be read back as preferences is what the operator was told to keep: it moves
// to "preferences.corrupt-<nanoseconds>.json" instead of being overwritten.
std::optional<std::filesystem::path> corrupt_copy_path(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (in && !in.bad() && read_update_preferences(text.str())) return std::nullopt;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  auto copy = file;
  copy.replace_extension("corrupt-" + std::to_string(nanoseconds > 0 ? nanoseconds : 0) + ".json");
  return copy;
}

}  // namespace

std::expected<void, std::string> save_update_preferences(const Updater& updater, const Preferences& preferences) {
  std::error_code error;
  std::filesystem::create_directories(updater.updatesFolder, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  // The kept part first: a preferences file written without it would not outlive damage to itself.
  if (auto kept = write_file_atomic(updater.updatesFolder / kAcceptedStateFileName, accepted_state_text(preferences),
                                    std::nullopt);
      !kept)
    return kept;
  const auto file = updater.updatesFolder / kPreferencesFileName;
  return write_file_atomic(file, preferences_file_text(preferences), corrupt_copy_path(file));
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
