#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "json/json_value.hpp"
#include "settings/settings.hpp"

namespace lumetra {

// Readers of the settings document from an already parsed value (the "settings" argument of
// apply_settings). Form checks only, with the text reader's messages and no position; members
// are taken in ascending key order and the first fault wins. Pure; any thread.

/// The whole document: an object with the section members or an array of the six sections.
std::expected<Settings, std::string> read_settings_value(const JsonValue& value);
std::expected<ControllerSettings, std::string> read_controller_settings_value(
    const JsonValue& value);
std::expected<ShortcutOverrides, std::string> read_shortcuts_value(const JsonValue& value);
std::expected<UiSettings, std::string> read_ui_settings_value(const JsonValue& value);
std::expected<PlaybackSettings, std::string> read_playback_settings_value(const JsonValue& value);
std::expected<AudioSettings, std::string> read_audio_settings_value(const JsonValue& value);
std::expected<TimecodeSettings, std::string> read_timecode_settings_value(const JsonValue& value);
std::expected<std::map<std::string, std::vector<std::string>>, std::string> read_bindings_value(
    const JsonValue& value);
/// A rate name, or an object whose single member names it with the value null.
std::expected<TimecodeRate, std::string> read_timecode_rate_value(const JsonValue& value);

}  // namespace lumetra
