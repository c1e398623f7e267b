#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_start.hpp"
#include "settings/settings.hpp"
#include "source/decoded_source.hpp"
#include "sync/poisonable_mutex.hpp"

namespace lumetra {

/// Every source registered in this run, by id; entries are never removed during the run.
using SourceTable = std::map<std::uint64_t, std::shared_ptr<const DecodedSource>>;

/// The program's main state object, created complete by `setup_app` and shared by the commands for the whole run.
///
/// Lock order: the engine lock before the settings lock; the source-table lock before the import-memo lock;
/// the source-table lock released before the engine lock is taken; the updater's lock never held together
/// with the engine lock. A lock whose holder failed inside stays poisoned and refuses every later taker.
struct Backend {
  std::filesystem::path settingsPath;  ///< roaming folder + "settings-v2.json"; fixed after setup
  std::string startupWarning;          ///< the joined startup warning, empty when none; fixed after setup
  std::filesystem::path cacheFolder;   ///< local folder + "decoded-audio"; fixed after setup, created by the decoders
  /// The running engine, absent until the output opens; `updateHandoff` is read and written only under this lock.
  PoisonableMutex<std::optional<EngineHandle>> engine;
  PoisonableMutex<Settings> settings;  ///< the current document, replaced only whole
  PoisonableMutex<SourceTable> sources;
  std::atomic<std::uint64_t> nextSourceId{1};  ///< fetch-and-add: ids are never reused within a run
  std::atomic<bool> updateHandoff{false};

  Backend(std::filesystem::path settings_path, std::string startup_warning, std::filesystem::path cache_folder,
          Settings current)
      : settingsPath(std::move(settings_path)),
        startupWarning(std::move(startup_warning)),
        cacheFolder(std::move(cache_folder)),
        settings(std::move(current)) {}
};

}  // namespace lumetra
