#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"

namespace lumetra {

/// Checks the whole document in its fixed order and returns the message of the first broken
/// rule, or nothing when the document may be used. Reads only its argument and the catalogs;
/// any thread, several at once. Allocates.
std::optional<std::string> validate_settings(const Settings& settings);

/// True when every entry is "#" and six hexadecimal digits; an empty list is true.
bool check_palette(const std::vector<std::string>& palette);

/// True when at least one of the three texts is not an allowed playback key (Space, KeyA-KeyZ,
/// Digit0-Digit9, the four arrows).
bool check_playback_keys(std::string_view play_key, std::string_view stop_key, std::string_view fade_key);

}  // namespace lumetra
