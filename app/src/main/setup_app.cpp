/*
 * Collects problems that need not stop the start into one warning text. The settings load and the
 * decoder check add to it in turn, and Backend receives the result, so both must run before
 * Backend is built. An unresolved folder ends setup at that step with an error, while objects
 * registered earlier stay in the state.
 */
#include "main/setup_app.hpp"

#include "compat/compat_decoder_path.hpp"
#include "files/app_folders.hpp"
#include "main/backend.hpp"
#include "main/program_build.hpp"
#include "settings/settings_file.hpp"
#include "updater/updater.hpp"

namespace lumetra {
namespace {

// The decoder's part of the startup warning, or nothing when it is installed and stored.
std::expected<std::string, std::string> locate_compat_decoder() {
  auto candidate = compat_decoder_candidate();
  if (!candidate) return std::unexpected(candidate.error());
  if (!is_installed_decoder_file(*candidate)) return std::string("兼容解码组件缺失，请重新安装完整安装包");
  // A path that cannot be stored is returned as warning text, not as an error, so setup goes on;
  // only a failed candidate lookup stops it.
  if (auto stored = compat_decoder_path().store(*candidate); !stored) return stored.error();
  return std::string();
}

}  // namespace

// An empty part adds nothing, so callers can pass a check's result straight in: "" then "a" then
// "b" gives "a；b".
void append_startup_warning(std::string& warning, const std::string& part) {
  if (part.empty()) return;
  if (!warning.empty()) warning += "；";
  warning += part;
}

std::expected<void, std::string> setup_app(AppState& state) {
  auto roaming = roaming_data_folder();
  if (!roaming) return std::unexpected(roaming.error());
  std::filesystem::path settings_path = *roaming / "settings-v2.json";
  SettingsLoad loaded = load_settings_file(settings_path);
  std::string warning = loaded.warning.value_or("");

  auto decoder = locate_compat_decoder();
  if (!decoder) return std::unexpected(decoder.error());
  append_startup_warning(warning, *decoder);

  // MediaBridge first, then the updater, then Backend. A state object already registered is kept.
  if (!state.media) state.media = std::make_shared<SharedMediaBridge>();
  auto updates = default_updates_folder();
  if (!updates) return std::unexpected(updates.error());
  if (!state.updater) state.updater = open_updater(program_updater_config(), *updates, program_version());

  auto local = local_data_folder();
  if (!local) return std::unexpected(local.error());
  if (!state.backend)
    state.backend = std::make_shared<Backend>(settings_path, warning, *local / "decoded-audio", loaded.settings);
  return {};
}

}  // namespace lumetra
