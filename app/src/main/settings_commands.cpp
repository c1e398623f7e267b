#include "main/settings_commands.hpp"

#include <utility>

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

// What an output change took out of the slot: the engine to stop, and what a restore would start.
struct TakenOut {
  std::optional<EngineHandle> engine;
  Settings settings;
  bool restoreWithTimecode = false;
};

// Under the engine lock only for the look and the move: the engine leaves the slot before it is stopped,
// so no command reaches an engine being replaced, and nobody waits for its device meanwhile.
std::expected<TakenOut, std::string> take_out_for_apply(Backend& backend) {
  auto engine = backend.engine.lock();
  if (!engine) return std::unexpected(engine.error());
  std::optional<EngineHandle>& slot = **engine;
  if (backend.updateHandoff.load()) return std::unexpected(kHandoffRefusal);
  if (slot) {
    const OutputStatus status = read_output_status(*slot);
    // A faulted engine may be replaced although its clip still counts as playing.
    if (status.playing && !status.fault) return std::unexpected("请先停止播放，再应用设备和时间码设置");
  }
  TakenOut taken;
  {
    auto current = backend.settings.lock();
    if (!current) return std::unexpected(current.error());
    taken.settings = **current;
  }
  taken.restoreWithTimecode = slot && uses_timecode(*slot);
  taken.engine = std::exchange(slot, std::nullopt);
  return taken;
}

// Puts a started engine into the empty slot and answers its status. A hand-off armed while it started
// refuses it; the caller's `started` then still holds it and stops it after the lock is released.
CommandReply put_in(Backend& backend, std::optional<EngineHandle>& started) {
  auto engine = backend.engine.lock();
  if (!engine) return std::unexpected(engine.error());
  if (backend.updateHandoff.load()) return std::unexpected(kHandoffRefusal);
  std::optional<EngineHandle>& slot = **engine;
  slot = std::exchange(started, std::nullopt);
  return output_status_json(*slot);
}

CommandReply put_in(Backend& backend, EngineHandle started) {
  std::optional<EngineHandle> engine(std::move(started));
  return put_in(backend, engine);
}

// The file and the document change together, under the settings lock, so a save_view in between can
// write neither the old document over the new file nor the new one before it is applied.
std::expected<void, std::string> save_and_keep(Backend& backend, const Settings& settings) {
  auto current = backend.settings.lock();
  if (!current) return std::unexpected(current.error());
  if (auto saved = save_settings(backend.settingsPath, settings); !saved) return std::unexpected(saved.error());
  **current = settings;
  return {};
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
  auto changing = backend.outputChange.lock();
  if (!changing) return std::unexpected(changing.error());
  auto taken = take_out_for_apply(backend);
  if (!taken) return std::unexpected(taken.error());
  stop_output_engine(taken->engine);

  std::string reason;
  auto started = start_engine(backend, settings, true);
  if (started) {
    auto saved = save_and_keep(backend, settings);
    if (saved) {
      auto kept = put_in(backend, std::move(*started));
      if (!kept) return std::unexpected(kept.error());
      return settings_to_json(settings);
    }
    reason = saved.error();
    started = std::unexpected(std::string());  // stops the new engine before the old one is started again
  } else {
    reason = started.error();
  }

  if (auto restored = start_engine(backend, taken->settings, taken->restoreWithTimecode))
    (void)put_in(backend, std::move(*restored));
  return std::unexpected(format_settings_not_applied(reason));
}

CommandReply open_output(Backend& backend) {
  auto changing = backend.outputChange.lock();
  if (!changing) return std::unexpected(changing.error());
  Settings settings;
  {
    auto current = backend.settings.lock();
    if (!current) return std::unexpected(current.error());
    settings = **current;
  }
  bool with_timecode = settings.timecode.autoConnect;
  std::optional<EngineHandle> faulted;
  {
    auto engine = backend.engine.lock();
    if (!engine) return std::unexpected(engine.error());
    std::optional<EngineHandle>& slot = **engine;
    if (backend.updateHandoff.load()) return std::unexpected(kHandoffRefusal);
    if (slot && !read_output_status(*slot).fault) return output_status_json(*slot);
    // A failed output never recovers: reopening replaces it, with the timecode connections it had.
    if (slot) with_timecode = with_timecode || uses_timecode(*slot);
    faulted = std::exchange(slot, std::nullopt);
  }
  stop_output_engine(faulted);
  auto started = start_engine(backend, settings, with_timecode);
  if (!started) return std::unexpected(started.error());
  return put_in(backend, std::move(*started));
}

}  // namespace lumetra
