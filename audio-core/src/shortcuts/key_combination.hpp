#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace lumetra {

/// Longest key-combination text, in bytes of its UTF-8 form.
inline constexpr std::size_t max_key_combination_bytes = 80;

/// The named keys besides letters, digits, function and keypad keys, in their fixed order.
extern const std::array<std::string_view, 37> named_key_codes;

/// Chords the operating system keeps for itself where "Mod" means "Ctrl".
extern const std::array<std::string_view, 6> reserved_chords_ctrl;

/// Chords the operating system keeps for itself where "Mod" means "Meta".
extern const std::array<std::string_view, 10> reserved_chords_meta;

/// True when `key` is one of the 113 key names. Pure; any thread.
bool is_key_name(std::string_view key);

/// Checks a key-combination text and returns its canonical text (resolved modifiers sorted,
/// "|", key), with "Mod" read as "Meta" when `mod_is_meta`, else as "Ctrl"; or the first
/// failure's message. Pure; any thread.
std::expected<std::string, std::string> parse_shortcut(std::string_view text, bool mod_is_meta);

}  // namespace lumetra
