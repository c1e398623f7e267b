#include "main/settings_commands.hpp"

#include "engine/engine_start.hpp"
#include "main/workspace_status.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"
#include "settings/settings_validation.hpp"

namespace lumetra {
namespace {

constexpr const char* kHandoffRefusal = "正在准备升级";

// An engine that holds any timecode connection or makes LTC is restarted with its connections.
bool uses_timecode(const EngineHandle& engine) {
  return engine.mtcThread.has_value() || engine.ltcInputThread.has_value() || engine.config.timecode.ltcOutput;
}

std::expected<EngineHandle, std::string> start_engine(const Backend& backend, const Settings& settings,
                                                      bool with_timecode) {
  if (backend.audioHost) return start_output_engine(settings, with_timecode, backend.audioHost);
  return start_output_engine(settings, with_timecode);
}

}  // namespace

CommandReply save_view(Backend& backend, const std::string& size) {
  auto engine = backend.engine.lock();
  if (!engine) return std::unexpected(engine.error());
  auto settings = backend.settings.lock();
  if (!settings) return std::unexpected(settings.error());
  Settings changed = **settings;
  changed.ui.cardSize = size;
  if (auto invalid = validate_settings(changed)) return std::unexpected(*invalid);
  if (auto saved = save_settings(backend.settingsPath, changed); !saved) return std::unexpected(saved.error());
  **settings = changed;
  return settings_to_json(changed);
}

CommandReply apply_settings(Backend& backend, const Settings& settings) {
  if (auto invalid = validate_settings(settings)) return std::unexpected(*invalid);

  auto engine = backend.engine.lock();
  if (!engine) return std::unexpected(engine.error());
  std::optional<EngineHandle>& slot = **engine;
  if (backend.updateHandoff.load()) return std::unexpected(kHandoffRefusal);
  if (slot) {
    const OutputStatus status = read_output_status(*slot);
    // A faulted engine may be replaced although its clip still counts as playing.
    if (status.playing && !status.fault) return std::unexpected("请先停止播放，再应用设备和时间码设置");
  }
  Settings old;
  {
    auto current = backend.settings.lock();
    if (!current) return std::unexpected(current.error());
    old = **current;
  }
  const bool restore_with_timecode = slot && uses_timecode(*slot);
  stop_output_engine(slot);

  std::string reason;
  auto started = start_engine(backend, settings, true);
  if (started) {
    auto saved = save_settings(backend.settingsPath, settings);
    if (saved) {
      slot.emplace(std::move(*started));
      auto current = backend.settings.lock();
      if (!current) return std::unexpected(current.error());
      **current = settings;
      return settings_to_json(settings);
    }
    reason = saved.error();
    started = std::unexpected(std::string());  // stops the new engine before the old one is started again
  } else {
    reason = started.error();
  }

  if (auto restored = start_engine(backend, old, restore_with_timecode)) slot.emplace(std::move(*restored));
  return std::unexpected(format_settings_not_applied(reason));
}

CommandReply open_output(Backend& backend) {
  Settings settings;
  {
    auto current = backend.settings.lock();
    if (!current) return std::unexpected(current.error());
    settings = **current;
  }
  auto engine = backend.engine.lock();
  if (!engine) return std::unexpected(engine.error());
  std::optional<EngineHandle>& slot = **engine;
  if (backend.updateHandoff.load()) return std::unexpected(kHandoffRefusal);
  if (!slot) {
    auto started = start_engine(backend, settings, settings.timecode.autoConnect);
    if (!started) return std::unexpected(started.error());
    slot.emplace(std::move(*started));
  }
  return output_status_json(*slot);
}

}  // namespace lumetra
