#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "decode/source_table.hpp"
#include "engine/engine_start.hpp"
#include "main/import_memo.hpp"
#include "settings/settings.hpp"
#include "source/decoded_source.hpp"
#include "sync/poisonable_mutex.hpp"

namespace lumetra {

/// The program's main state object, created complete by `setup_app` and shared by the commands for the whole run.
///
/// Lock order: the output-change lock before the engine lock; the engine lock before the settings lock; the
/// source-table lock before the import-memo lock;
/// the source-table lock released before the engine lock is taken; the updater's lock never held together
/// with the engine lock. A lock whose holder failed inside stays poisoned and refuses every later taker.
struct Backend {
  std::filesystem::path settingsPath;  ///< roaming folder + "settings-v2.json"; fixed after setup
  std::string startupWarning;          ///< the joined startup warning, empty when none; fixed after setup
  std::filesystem::path cacheFolder;   ///< local folder + "decoded-audio"; fixed after setup, created by the decoders
  /// Held by the commands that start or stop engines for their whole body. They take the engine lock only to
  /// look at, take out or put in the engine, never while a device call runs, so a status poll, GO and the
  /// transport answer while a device hangs; only the next output change waits.
  PoisonableMutex<> outputChange;
  /// The running engine, absent until the output opens; `updateHandoff` is read and written only under this lock.
  PoisonableMutex<std::optional<EngineHandle>> engine;
  PoisonableMutex<Settings> settings;  ///< the current document, replaced only whole
  /// Every source registered in this run, by id, with the id counter (fetch-and-add, first id 1).
  SourceTable sources;
  PoisonableMutex<ImportMemo> importMemo;  ///< per imported file, what its last import answered
  std::atomic<bool> updateHandoff{false};
  /// The device layer engines are started on; empty means the system's (tests lend their own).
  AudioHostFactory audioHost{};

  Backend(std::filesystem::path settings_path, std::string startup_warning, std::filesystem::path cache_folder,
          Settings current)
      : settingsPath(std::move(settings_path)),
        startupWarning(std::move(startup_warning)),
        cacheFolder(std::move(cache_folder)),
        settings(std::move(current)) {}
};

/// Whether a confirmed update hand-off blocks playback and output changes; read under the engine lock.
inline bool update_handoff_armed(const Backend& backend) { return backend.updateHandoff.load(); }

}  // namespace lumetra
