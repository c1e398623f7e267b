/*
 * Checks key names and turns a written chord into one canonical text, so that equal chords compare
 * equal as strings. parse_shortcut splits at the plus signs, checks the last part with is_key_name
 * and resolves the others as modifiers. The caller chooses whether Mod means Meta or Ctrl, so a
 * chord with Mod has a different result for each reading.
 */
#include "shortcuts/key_combination.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace lumetra {

const std::array<std::string_view, 37> named_key_codes = {
    "MediaPlayPause", "MediaPlay",  "MediaPause",   "MediaStop",    "MediaTrackPrevious",
    "MediaTrackNext", "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute", "Space",
    "Enter",          "Escape",     "Delete",       "Backspace",    "Insert",
    "Home",           "End",        "PageUp",       "PageDown",     "ArrowUp",
    "ArrowDown",      "ArrowLeft",  "ArrowRight",   "Tab",          "Minus",
    "Equal",          "BracketLeft", "BracketRight", "Backslash",   "Semicolon",
    "Quote",          "Comma",      "Period",       "Slash",        "Backquote",
    "IntlBackslash",  "IntlYen",
};

// Neither reserved table uses Mod, so a chord has to be resolved before it is looked up.
const std::array<std::string_view, 6> reserved_chords_ctrl = {
    "Alt+F4", "Alt+Tab", "Meta+KeyL", "Meta+KeyD", "Meta+KeyR", "Ctrl+Alt+Delete",
};

const std::array<std::string_view, 10> reserved_chords_meta = {
    "Meta+KeyQ", "Meta+KeyW", "Meta+KeyH", "Meta+Alt+KeyH", "Meta+KeyM",
    "Meta+KeyC", "Meta+KeyX", "Meta+KeyV", "Meta+Space",    "Meta+Tab",
};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return false;
  const std::string_view number = key.substr(1);
  // Refusing a leading zero rules out "F0" and "F01", so each function key has one spelling.
  if (!std::all_of(number.begin(), number.end(), is_digit) || number[0] == '0') return false;
  // For "F24" this gives 2 * 10 + 4 = 24, the highest number accepted.
  const int value = number.size() == 1 ? number[0] - '0' : (number[0] - '0') * 10 + (number[1] - '0');
  return value >= 1 && value <= 24;
}

bool is_numpad_key(std::string_view key) {
  if (!key.starts_with("Numpad")) return false;
  const std::string_view rest = key.substr(6);
  if (rest.size() == 1 && is_digit(rest[0])) return true;
  constexpr std::string_view operations[] = {"Add", "Subtract", "Multiply", "Divide", "Decimal", "Enter"};
  return std::find(std::begin(operations), std::end(operations), rest) != std::end(operations);
}

// Returns the resolved name, or an empty view for a text that is no modifier.
std::string_view resolve_modifier(std::string_view part, bool mod_is_meta) {
  if (part == "Mod") return mod_is_meta ? "Meta" : "Ctrl";
  if (part == "Ctrl" || part == "Alt" || part == "Shift" || part == "Meta") return part;
  return {};
}

}  // namespace

bool is_key_name(std::string_view key) {
  if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z') return true;
  if (key.size() == 6 && key.starts_with("Digit") && is_digit(key[5])) return true;
  if (is_function_key(key) || is_numpad_key(key)) return true;
  return std::find(named_key_codes.begin(), named_key_codes.end(), key) != named_key_codes.end();
}

std::expected<std::string, std::string> parse_shortcut(std::string_view text, bool mod_is_meta) {
  if (text.size() > max_key_combination_bytes) return std::unexpected(std::string("快捷键过长"));

  std::vector<std::string_view> parts;
  // Empty parts are kept: "Ctrl+" yields "Ctrl" and "", and the empty key then fails the name
  // check.
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  const std::string_view key = parts.back();
  parts.pop_back();
  if (!is_key_name(key)) return std::unexpected(std::string("快捷键按键无效"));

  // The set sorts the names and merges equal ones, so "Shift+Ctrl+KeyA" and "Ctrl+Shift+KeyA" both
  // become "Ctrl+Shift|KeyA".
  std::set<std::string_view> resolved;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view name = resolve_modifier(parts[i], mod_is_meta);
    // Compares the parts as written: "Ctrl+Ctrl+KeyA" is refused, while "Mod+Ctrl+KeyA" passes and
    // becomes "Ctrl|KeyA" where Mod is Ctrl.
    const bool repeated = std::find(parts.begin(), parts.begin() + i, parts[i]) != parts.begin() + i;
    if (name.empty() || repeated) return std::unexpected(std::string("快捷键修饰键无效"));
    resolved.insert(name);
  }

  std::string canonical;
  for (std::string_view name : resolved) {
    if (!canonical.empty()) canonical += '+';
    canonical += name;
  }
  // Written even without modifiers, so "Space" becomes "|Space".
  canonical += '|';
  canonical += key;
  return canonical;
}

}  // namespace lumetra
