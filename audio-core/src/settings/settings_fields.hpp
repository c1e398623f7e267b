#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace lumetra {

/// How the readers name a record and its fields: the expectation text ("struct UiSettings"),
/// the array-form text ("struct UiSettings with 11 elements") and the field names in
/// declaration order.
struct RecordShape {
  std::string_view expectation;
  std::string_view array_text;
  std::span<const std::string_view> fields;
};

extern const RecordShape settings_shape;
extern const RecordShape controller_settings_shape;
extern const RecordShape ui_settings_shape;
extern const RecordShape playback_settings_shape;
extern const RecordShape audio_settings_shape;
extern const RecordShape timecode_settings_shape;

/// The four rate names in index order: "F24", "F25", "F2997", "F30".
extern const std::span<const std::string_view> timecode_rate_names;

/// Index of the field that `key` names byte for byte, or "unknown field `{}`, expected …".
std::expected<std::size_t, std::string> identify_field(const RecordShape& shape,
                                                       std::string_view key);

/// Index (0 to 5) of the document field `key` names, or the unknown-field message.
std::expected<std::size_t, std::string> identify_settings_field(std::string_view key);

/// The rate `name` names exactly, or "unknown variant `{}`, expected one of `F24`, …".
std::expected<TimecodeRate, std::string> identify_timecode_rate(std::string_view name);

/// The card size a `ui` without `cardSize` reads as: "medium".
std::string default_card_size();

}  // namespace lumetra
