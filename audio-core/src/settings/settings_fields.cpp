/*
 * Holds the field names of each settings record and turns names into indexes. Both the text and
 * the value reader look keys up through identify_field and use the resulting index to choose the
 * field, while array input uses the same order by position. Error messages draw on the same
 * tables, so accepted names and listed names cannot drift apart.
 */
#include "settings/settings_fields.hpp"

#include <array>

#include "json/json_messages.hpp"

namespace lumetra {
namespace {

// The order is part of the input format: moving a name changes which array element fills which
// field. The lists follow the declaration order of the structs.
constexpr std::array<std::string_view, 6> settings_fields{"controllers", "shortcuts", "ui",
                                                          "playback",    "audio",     "timecode"};
constexpr std::array<std::string_view, 6> controller_fields{
    "enabled", "backgroundMedia", "trackChangePlay", "volumeStep", "debounceMs", "bindings"};
constexpr std::array<std::string_view, 11> ui_fields{
    "projectName",  "accent",        "background", "columns",    "cardSize", "fontSize",
    "showWaveform", "showRemaining", "compact",    "cardLaunch", "palette"};
constexpr std::array<std::string_view, 9> playback_fields{
    "volume",   "fadeSeconds", "defaultFadeIn", "defaultFadeOut", "restoreShow",
    "autosave", "playKey",     "stopKey",       "fadeKey"};
constexpr std::array<std::string_view, 5> audio_fields{"outputDevice", "sampleRate", "bufferFrames",
                                                       "musicLeft", "musicRight"};
constexpr std::array<std::string_view, 14> timecode_fields{
    "rate",      "offsetFrames", "relativeToIn",    "autoConnect", "mtcInput",
    "mtcOutput", "ltcInput",     "ltcInputChannel", "ltcOutput",   "ltcOutputChannel",
    "ltcLevel",  "ltcThreshold", "timeoutMs",       "chase"};
// Position is the stored rate, so the order must match the kRate constants.
constexpr std::array<std::string_view, 4> rate_names{"F24", "F25", "F2997", "F30"};

}  // namespace

// The element counts in these texts are written by hand and must change along with the field
// lists.
const RecordShape settings_shape{"struct Settings", "struct Settings with 6 elements",
                                 settings_fields};
const RecordShape controller_settings_shape{
    "struct ControllerSettings", "struct ControllerSettings with 6 elements", controller_fields};
const RecordShape ui_settings_shape{"struct UiSettings", "struct UiSettings with 11 elements",
                                    ui_fields};
const RecordShape playback_settings_shape{
    "struct PlaybackSettings", "struct PlaybackSettings with 9 elements", playback_fields};
const RecordShape audio_settings_shape{"struct AudioSettings",
                                       "struct AudioSettings with 5 elements", audio_fields};
const RecordShape timecode_settings_shape{
    "struct TimecodeSettings", "struct TimecodeSettings with 14 elements", timecode_fields};

const std::span<const std::string_view> timecode_rate_names{rate_names};

// Compares exactly, including case; an unknown key yields an error built from the full field list.
std::expected<std::size_t, std::string> identify_field(const RecordShape& shape,
                                                       std::string_view key) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i] == key) return i;
  }
  return std::unexpected(unknown_field(key, shape.fields));
}

std::expected<std::size_t, std::string> identify_settings_field(std::string_view key) {
  return identify_field(settings_shape, key);
}

// The index found is the rate itself: "F2997" is third and returns 2.
std::expected<TimecodeRate, std::string> identify_timecode_rate(std::string_view name) {
  for (std::size_t i = 0; i < rate_names.size(); ++i) {
    if (rate_names[i] == name) return static_cast<TimecodeRate>(i);
  }
  return std::unexpected(unknown_variant(name, rate_names));
}

// Repeats the cardSize initializer in UiSettings, so change both together.
std::string default_card_size() { return "medium"; }

}  // namespace lumetra
