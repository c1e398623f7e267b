/*
 * Checks a parsed settings document against ranges, allowed words and rules that span several
 * sections. validate_settings runs the checks one after another and stops at the first failure,
 * whose text goes back to the caller. For controller bindings and shortcuts the document holds
 * only overrides, so these are first merged over the built-in defaults and conflicts are sought in
 * the merged map. Key texts are compared in the canonical form from parse_shortcut, once for each
 * value of its modifier flag. Loading and saving both use the result: a failing file is replaced
 * by defaults at load and kept under a corrupt name at save.
 */
#include "settings/settings_validation.hpp"

#include "controllers/controller_catalog.hpp"
#include "shortcuts/key_combination.hpp"
#include "shortcuts/shortcut_catalog.hpp"
#include "timecode/rate_table.hpp"

#include <algorithm>
#include <cmath>
#include <expected>
#include <map>
#include <set>
#include <span>

namespace lumetra {
namespace {

using Failure = std::optional<std::string>;
using ShortcutMap = std::map<std::string, std::optional<std::string>>;
using BindingMap = std::map<std::string, std::vector<std::string>>;

bool is_hex_colour(std::string_view text) {
  // The length is tested first, so an empty text never reaches text[0]. "#1a2B3c" passes; the
  // short form "#abc" does not.
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_allowed_playback_key(std::string_view key) {
  if (key == "Space" || key == "ArrowUp" || key == "ArrowDown" || key == "ArrowLeft" || key == "ArrowRight") {
    return true;
  }
  // The length test makes the match exact: "KeyQ" passes, while "Keyq" and "KeyQQ" fail. The digit
  // rule below works the same way with "Digit7".
  if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z') return true;
  return key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9';
}

bool is_seconds(float value) { return std::isfinite(value) && value >= 0.0f && value <= 30.0f; }

// No name is valid and means no device is chosen, but a name that is present must hold 1 to 512
// bytes. The limit counts bytes, not characters.
bool is_device_name(const std::optional<std::string>& name) {
  return !name || (!name->empty() && name->size() <= 512);
}

Failure check_controller_numbers(const ControllerSettings& controllers) {
  const bool step_ok = controllers.volumeStep >= 1 && controllers.volumeStep <= 20;
  const bool debounce_ok = controllers.debounceMs >= 80 && controllers.debounceMs <= 1000;
  if (step_ok && debounce_ok) return std::nullopt;
  return "控制器音量步进或防连击时间无效";
}

// Lays the document's bindings over the defaults. An override replaces the whole key list of its
// id and is not merged with it, so an empty list leaves that id without keys.
std::expected<BindingMap, std::string> effective_bindings(const ControllerSettings& controllers) {
  BindingMap bindings = read_controller_default_bindings();
  for (const auto& [id, keys] : controllers.bindings) {
    auto entry = bindings.find(id);
    // Only ids present in the defaults are accepted, with at most four keys each.
    if (entry == bindings.end() || keys.size() >= 5) return std::unexpected(std::string("控制器映射无效"));
    entry->second = keys;
  }
  return bindings;
}

Failure check_controller_conflicts(const BindingMap& bindings) {
  for (const bool mod_is_meta : {false, true}) {
    // Fresh for each pass, so keys are compared only under the same modifier meaning. A key listed
    // twice under one id is a conflict too.
    std::set<std::string> taken;
    for (const auto& [id, keys] : bindings) {
      for (const std::string& key : keys) {
        auto canonical = parse_shortcut(key, mod_is_meta);
        if (!canonical) return canonical.error();
        if (!taken.insert(*canonical).second) return "控制器按键冲突";
      }
    }
  }
  return std::nullopt;
}

// Builds the map in three layers, each overriding the one before: catalog defaults, the three
// playback keys, then the document's own overrides. The order matters, because an override for a
// playback action must win over the key in the playback section.
std::expected<ShortcutMap, std::string> effective_shortcuts(const Settings& settings) {
  ShortcutMap shortcuts;
  for (const ShortcutCatalogRow& row : load_builtin_shortcut_catalog()) shortcuts[row.id] = row.default_key;
  // The order must match playback_shortcut_ids, since the loop pairs the two by position, and that
  // list must not be longer than this array.
  const std::string* playback_keys[] = {&settings.playback.playKey, &settings.playback.stopKey,
                                        &settings.playback.fadeKey};
  for (std::size_t i = 0; i < playback_shortcut_ids.size(); ++i) {
    shortcuts[std::string(playback_shortcut_ids[i])] = *playback_keys[i];
  }
  for (const auto& [id, key] : settings.shortcuts) {
    auto entry = shortcuts.find(id);
    if (entry == shortcuts.end()) return std::unexpected(std::string("未知快捷操作"));
    // An override without a key clears the action; the conflict check then skips it.
    entry->second = key;
  }
  return shortcuts;
}

Failure check_shortcut_pass(const ShortcutMap& shortcuts, bool mod_is_meta,
                            std::span<const std::string_view> reserved_chords) {
  std::map<std::string, const std::string*> labels_by_key;
  // Walks the catalog, not the map, so the catalog's order decides which clash is reported first.
  // The lookup with at() relies on effective_shortcuts having entered every catalog id.
  for (const ShortcutCatalogRow& row : load_builtin_shortcut_catalog()) {
    const std::optional<std::string>& key = shortcuts.at(row.id);
    if (!key) continue;
    auto canonical = parse_shortcut(*key, mod_is_meta);
    if (!canonical) return canonical.error();
    for (std::string_view chord : reserved_chords) {
      // The reserved chord is parsed with the same flag so that both sides have the same form. A
      // chord that does not parse is skipped.
      auto reserved = parse_shortcut(chord, mod_is_meta);
      if (reserved && *reserved == *canonical) return "系统保留快捷键：" + row.label + "，请更换组合键";
    }
    // emplace keeps the existing entry when the key is taken, so `earlier` points at the first
    // action with this key and the message names both.
    auto [earlier, inserted] = labels_by_key.emplace(*canonical, &row.label);
    if (!inserted) return "快捷键冲突：" + *earlier->second + " 与 " + row.label;
  }
  return std::nullopt;
}

Failure check_shortcuts(const ShortcutMap& shortcuts) {
  // Apple systems first, so a conflict there wins over a chord reserved elsewhere.
  if (auto failure = check_shortcut_pass(shortcuts, true, reserved_chords_meta)) return failure;
  return check_shortcut_pass(shortcuts, false, reserved_chords_ctrl);
}

Failure check_ui(const UiSettings& ui) {
  // An empty palette needs its own test because check_palette accepts one. Every broken rule here
  // gives the same message, which does not tell which field failed.
  const bool valid = !ui.projectName.empty() && ui.projectName.size() <= 240 && is_hex_colour(ui.accent) &&
                     is_hex_colour(ui.background) && ui.columns >= 2 && ui.columns <= 6 &&
                     (ui.cardSize == "small" || ui.cardSize == "medium" || ui.cardSize == "large" ||
                      ui.cardSize == "list") &&
                     ui.fontSize >= 10 && ui.fontSize <= 18 && !ui.palette.empty() && ui.palette.size() <= 12 &&
                     check_palette(ui.palette);
  if (valid) return std::nullopt;
  return "界面设置超出有效范围";
}

Failure check_playback_numbers(const PlaybackSettings& playback) {
  const bool volume_ok = std::isfinite(playback.volume) && playback.volume >= 0.0f && playback.volume <= 1.0f;
  if (volume_ok && is_seconds(playback.fadeSeconds) && is_seconds(playback.defaultFadeIn) &&
      is_seconds(playback.defaultFadeOut)) {
    return std::nullopt;
  }
  return "音量或淡化设置无效";
}

Failure check_playback_keys_distinct(const PlaybackSettings& playback) {
  // check_playback_keys returns true when a key is not allowed, so true means failure here.
  // Comparing the raw texts is enough, since each allowed key has only one spelling.
  if (check_playback_keys(playback.playKey, playback.stopKey, playback.fadeKey) ||
      playback.playKey == playback.stopKey || playback.playKey == playback.fadeKey ||
      playback.stopKey == playback.fadeKey) {
    return "快捷键必须有效且互不重复";
  }
  return std::nullopt;
}

Failure check_audio(const AudioSettings& audio) {
  constexpr std::uint32_t rates[] = {44100, 48000, 88200, 96000, 192000};
  const bool rate_ok = !audio.sampleRate || std::find(std::begin(rates), std::end(rates), *audio.sampleRate) !=
                                                std::end(rates);
  // An unset buffer size stands in as 64, a value that passes the test below.
  const std::uint32_t frames = audio.bufferFrames.value_or(64);
  // A power of two shares no bit with the number below it: 256 & 255 is 0, but 300 & 299 is 296,
  // so 300 is refused. The lower bound keeps out 0, which would pass the bit test.
  const bool buffer_ok = frames >= 64 && frames <= 2048 && (frames & (frames - 1)) == 0;
  if (rate_ok && buffer_ok) return std::nullopt;
  return "采样率或缓冲设置无效";
}

Failure check_timecode_numbers(const TimecodeSettings& timecode) {
  const bool level_ok = std::isfinite(timecode.ltcLevel) && timecode.ltcLevel >= 0.01f && timecode.ltcLevel <= 0.8f;
  const bool threshold_ok = std::isfinite(timecode.ltcThreshold) && timecode.ltcThreshold >= 0.001f &&
                            timecode.ltcThreshold <= 0.5f;
  const bool timeout_ok = timecode.timeoutMs >= 100 && timecode.timeoutMs <= 5000;
  const bool chase_ok = timecode.chase == "off" || timecode.chase == "mtc" || timecode.chase == "ltc";
  // An index outside the four rates has no day length; the readers never produce one.
  const bool offset_ok = timecode.rate <= kRate30 && timecode.offsetFrames < rate_frames_per_day(timecode.rate);
  if (level_ok && threshold_ok && timeout_ok && chase_ok && offset_ok) return std::nullopt;
  return "时间码参数无效";
}

Failure check_chase_input(const TimecodeSettings& timecode) {
  // Only the input that the chosen mode follows is required; "off" needs none.
  if ((timecode.chase == "mtc" && !timecode.mtcInput) || (timecode.chase == "ltc" && !timecode.ltcInput)) {
    return "跟随模式必须先选择对应输入设备";
  }
  return std::nullopt;
}

Failure check_ltc_channel(const Settings& settings) {
  const TimecodeSettings& timecode = settings.timecode;
  // Applies only while LTC output is on. With music on 1 and 2, LTC on 2 is refused; with both
  // music sides on 1, LTC on 2 passes.
  if (timecode.ltcOutput && (timecode.ltcOutputChannel == settings.audio.musicLeft ||
                             timecode.ltcOutputChannel == settings.audio.musicRight)) {
    return "LTC 必须独占通道。双通道声卡请将节目设为单声道 1，LTC 设为通道 2。";
  }
  return std::nullopt;
}

Failure check_device_names(const Settings& settings) {
  if (is_device_name(settings.audio.outputDevice) && is_device_name(settings.timecode.mtcInput) &&
      is_device_name(settings.timecode.mtcOutput) && is_device_name(settings.timecode.ltcInput)) {
    return std::nullopt;
  }
  return "设备名称无效";
}

}  // namespace

bool check_palette(const std::vector<std::string>& palette) {
  return std::all_of(palette.begin(), palette.end(), [](const std::string& colour) { return is_hex_colour(colour); });
}

bool check_playback_keys(std::string_view play_key, std::string_view stop_key, std::string_view fade_key) {
  return !is_allowed_playback_key(play_key) || !is_allowed_playback_key(stop_key) ||
         !is_allowed_playback_key(fade_key);
}

// The order decides which message a document with several faults gets, so moving a check changes
// what the operator reads. The merged maps must be built without error before their conflict
// checks can use them.
std::optional<std::string> validate_settings(const Settings& settings) {
  if (auto failure = check_controller_numbers(settings.controllers)) return failure;
  auto bindings = effective_bindings(settings.controllers);
  if (!bindings) return bindings.error();
  if (auto failure = check_controller_conflicts(*bindings)) return failure;
  auto shortcuts = effective_shortcuts(settings);
  if (!shortcuts) return shortcuts.error();
  if (auto failure = check_shortcuts(*shortcuts)) return failure;
  if (auto failure = check_ui(settings.ui)) return failure;
  if (auto failure = check_playback_numbers(settings.playback)) return failure;
  if (auto failure = check_playback_keys_distinct(settings.playback)) return failure;
  if (auto failure = check_audio(settings.audio)) return failure;
  if (auto failure = check_timecode_numbers(settings.timecode)) return failure;
  if (auto failure = check_chase_input(settings.timecode)) return failure;
  if (auto failure = check_ltc_channel(settings)) return failure;
  return check_device_names(settings);
}

}  // namespace lumetra
