#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "json/json_writer.hpp"

namespace lumetra {

/// The operator's update choices and the updater's own bookkeeping, stored in "preferences.json".
struct Preferences {
  std::string channel = "stable";     ///< "stable" or "beta" (the reader accepts any text)
  bool automatic = true;              ///< the operator wants periodic checks (run by the page)
  std::uint64_t deferredUntil = 0;    ///< Unix seconds until which the notice is held back; 0 = none
  std::string installation;           ///< "<unix seconds>-<pid>", made once; the rollout key's first part
  std::map<std::string, std::uint64_t> highest;  ///< highest accepted manifest sequence per channel

  bool operator==(const Preferences&) const = default;
};

/// The file name of the preferences inside the updates folder.
inline constexpr std::string_view kPreferencesFileName = "preferences.json";

/// Fresh preferences: channel "stable", automatic on, no deferral, a new installation identifier.
Preferences default_update_preferences();

/// Reads preferences from JSON text: an object (unknown keys skipped, a repeated key refused, missing
/// keys defaulted) or an array of the values in field order (missing trailing values defaulted).
/// The error text is the reader's and is never shown.
std::expected<Preferences, std::string> read_update_preferences(std::string_view text);

/// The file form: pretty with a two-blank indent, `highest` keys in ascending byte order, no final line feed.
std::string preferences_file_text(const Preferences& preferences);

/// The record as the value at the writer's current position (compact or pretty, as the writer is).
void write_preferences(JsonWriter& writer, const Preferences& preferences);

/// The installation id and the per-channel `highest` floors, as members of the object being written; shared by
/// the preferences file and the accepted-state record beside it.
void write_installation_fields(JsonWriter& writer, const Preferences& preferences);

}  // namespace lumetra
