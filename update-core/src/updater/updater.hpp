#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/updater_config.hpp"
#include "sync/poisonable_mutex.hpp"
#include "updater/update_status.hpp"

namespace lumetra {

/// Receives the status JSON of every "vqk-update" event; the shell forwards it to the page.
/// Called on whichever thread runs the operation, never with the updater's lock held.
using UpdateEventSink = std::function<void(const std::string& status_json)>;

/// What the updater's one lock guards, together.
struct UpdaterState {
  UpdateStatus status;
  std::optional<std::filesystem::path> verifiedPackage;  ///< the verified package of `status.release`
  bool busy = false;  ///< a check, a download or an install hand-off is in progress
};

/// The updater's long-lived state. The lock is held only for short work, never across a transfer.
struct Updater {
  Updater(UpdaterConfig config, std::filesystem::path updates_folder, UpdaterState state)
      : config(std::move(config)), updatesFolder(std::move(updates_folder)), state(std::move(state)) {}

  const UpdaterConfig config;
  const std::filesystem::path updatesFolder;  ///< "updates" in the roaming data folder; made when written
  PoisonableMutex<UpdaterState> state;
};

/// "updates" inside the program's roaming data folder; fails when that folder cannot be resolved.
std::expected<std::filesystem::path, std::string> default_updates_folder();

/// The start-up state: preferences read from the folder (defaults when missing, unreadable or on an
/// unknown channel; `configured` off when the file exists but cannot be read or parsed), the newest
/// install result, phase "idle". Writes nothing, sends no event. Blocks briefly on the file system.
std::unique_ptr<Updater> open_updater(UpdaterConfig config, std::filesystem::path updates_folder,
                                      std::string_view running_version = kRunningVersion);

/// A copy of the status; fails only on a poisoned lock.
std::expected<UpdateStatus, std::string> update_status(Updater& updater);

/// Sends the status to `sink`. Must be called without the lock held; a poisoned lock sends nothing.
void emit_update_status(Updater& updater, const UpdateEventSink& sink);

/// The common end of a check or a download: clears `busy`, records a failure as phase "error" with
/// its text (and an "operation_failed" log line), sends the status and returns a copy of it.
std::expected<UpdateStatus, std::string> finish_update_operation(Updater& updater, const UpdateEventSink& sink,
                                                                 const std::expected<void, std::string>& outcome);

/// "operation_failed " and `text` with every CR and LF turned into a blank.
std::string operation_failed_line(std::string_view text);

}  // namespace lumetra
