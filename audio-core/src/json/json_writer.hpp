#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"

namespace lumetra {

/// Builds JSON text: compact (no whitespace outside strings) for replies and events, or pretty
/// (two-blank indent, one member or element per line, "\n" line ends) for files.
struct JsonWriter {
  std::string out;
  bool pretty = false;
  /// One entry per open object or list: whether it has a member yet.
  std::vector<bool> has_member;
};

/// Appends `text` as a JSON string: quotation mark and backslash escaped, \b \t \n \f \r, other
/// bytes below 0x20 as \u00xx; "/" and non-ASCII text unchanged.
void append_json_string(std::string& out, std::string_view text);

/// Opens an object as the current value.
void begin_object(JsonWriter& writer);
/// Closes the innermost object; an empty one stays "{}".
void end_object(JsonWriter& writer);
/// Opens a list as the current value.
void begin_array(JsonWriter& writer);
/// Closes the innermost list; an empty one stays "[]".
void end_array(JsonWriter& writer);
/// Starts a member of the open object: separator, line break and indent when pretty, key and colon.
void write_key(JsonWriter& writer, std::string_view key);
/// Starts an element of the open list: separator, line break and indent when pretty.
void write_element(JsonWriter& writer);

/// Values, written where a key or element was started (or as the whole document).
void write_null(JsonWriter& writer);
void write_bool(JsonWriter& writer, bool value);
void write_u64(JsonWriter& writer, std::uint64_t value);
void write_i64(JsonWriter& writer, std::int64_t value);
/// Shortest round-trip digits; NaN and infinities are written null.
void write_f32(JsonWriter& writer, float value);
/// Shortest round-trip digits; NaN and infinities are written null.
void write_f64(JsonWriter& writer, double value);
void write_string(JsonWriter& writer, std::string_view value);
/// A parsed value, objects in their key order.
void write_json_value(JsonWriter& writer, const JsonValue& value);

/// One member of the open object each: key, then the value in its JSON form.
void write_bool_field(JsonWriter& writer, std::string_view key, bool value);
void write_u64_field(JsonWriter& writer, std::string_view key, std::uint64_t value);
void write_f32_field(JsonWriter& writer, std::string_view key, float value);
void write_string_field(JsonWriter& writer, std::string_view key, std::string_view value);
/// Null when absent.
void write_optional_string_field(JsonWriter& writer, std::string_view key,
                                 const std::optional<std::string>& value);
/// Null when absent.
void write_optional_u64_field(JsonWriter& writer, std::string_view key,
                              std::optional<std::uint64_t> value);
/// A list of texts.
void write_string_list_field(JsonWriter& writer, std::string_view key,
                             const std::vector<std::string>& values);
/// A map from text to a list of texts, keys in ascending byte order.
void write_string_list_map_field(JsonWriter& writer, std::string_view key,
                                 const std::map<std::string, std::vector<std::string>>& values);

/// Members of a pretty writer's open object (the file forms share them).
inline void write_pretty_bool_field(JsonWriter& writer, std::string_view key, bool value) {
  write_bool_field(writer, key, value);
}
inline void write_pretty_u64_field(JsonWriter& writer, std::string_view key, std::uint64_t value) {
  write_u64_field(writer, key, value);
}

}  // namespace lumetra
