#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_writer.hpp"
#include "manifest/manifest.hpp"
#include "preferences/preferences.hpp"

namespace lumetra {

/// Where the updater stands; written as its lower-case name.
enum class UpdatePhase { Idle, Checking, Current, Available, Downloading, Ready, Error };

/// "idle", "checking", "current", "available", "downloading", "ready" or "error".
std::string_view phase_text(UpdatePhase phase);

/// The updater's status record: the reply of the update commands and the payload of "vqk-update".
struct UpdateStatus {
  bool configured = false;  ///< an update configuration exists and the preferences were not corrupt
  bool testSource = false;  ///< copy of the configuration's test switch
  bool supported = true;    ///< download and installation exist for this platform
  std::string current;      ///< version text of the running program
  UpdatePhase phase = UpdatePhase::Idle;
  std::string message;      ///< the line the page shows under the update controls
  Preferences preferences;
  std::optional<Manifest> release;  ///< the release offered by the last successful check
  std::uint64_t downloaded = 0;     ///< package bytes downloaded so far
  std::uint64_t total = 0;          ///< size of the package being downloaded
  bool belowMinimum = false;        ///< the running version is below the release's minSupportedVersion
  bool compatible = true;           ///< the running version is at least the release's minUpgradeFrom
  std::optional<std::string> lastResult;  ///< compact JSON of the newest install result, read at start-up
};

/// The status as compact JSON, keys in record order; `release` and `lastResult` may be null.
std::string update_status_json(const UpdateStatus& status);

/// A manifest as a JSON object: keys in declaration order, platforms in ascending byte order.
void write_manifest(JsonWriter& writer, const Manifest& manifest);

}  // namespace lumetra
