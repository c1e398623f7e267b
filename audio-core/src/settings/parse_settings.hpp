#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/json_cursor.hpp"
#include "settings/settings.hpp"

namespace lumetra {

/// Reads a whole settings file's text into a document, checking form only (keys, presence,
/// kinds, integer widths; ranges are validation's). The first fault wins; its text carries
/// " at line L column C". Pure; any thread.
std::expected<Settings, std::string> parse_settings(std::string_view text);

/// Section readers from the cursor's position (object or array form), with the same texts.
std::expected<ControllerSettings, std::string> read_controller_settings_text(JsonCursor& cursor);
std::expected<UiSettings, std::string> read_ui_settings_text(JsonCursor& cursor);
std::expected<PlaybackSettings, std::string> read_playback_settings_text(JsonCursor& cursor);
std::expected<AudioSettings, std::string> read_audio_settings_text(JsonCursor& cursor);
std::expected<TimecodeSettings, std::string> read_timecode_settings_text(JsonCursor& cursor);

/// Map readers: keys in ascending byte order, a repeated key keeps its last value.
std::expected<std::map<std::string, std::vector<std::string>>, std::string> read_bindings_text(
    JsonCursor& cursor);
std::expected<ShortcutOverrides, std::string> read_shortcuts_text(JsonCursor& cursor);

/// A rate name as a string, or an object whose one member names it with the value null.
std::expected<TimecodeRate, std::string> read_timecode_rate_text(JsonCursor& cursor);

}  // namespace lumetra
