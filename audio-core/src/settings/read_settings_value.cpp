/*
 * Fills settings records from a JSON value that is already parsed. read_record_value matches
 * object members by key, or array elements by position, to field indexes, points a
 * ValueFieldReader at the matching value and lets Traits read the field through it. A nested
 * section re-enters read_record_value through read_record, while maps and rates go to the public
 * functions at the end. Messages pass up unchanged, as there is no text position to add.
 */
#include "settings/read_settings_value.hpp"

#include <cstdint>

#include "json/json_messages.hpp"
#include "json/json_value_readers.hpp"
#include "settings/settings_record.hpp"

namespace lumetra {
namespace {

using Result = std::expected<void, std::string>;

// Converts first and stores afterwards, so a failed conversion leaves out as it was.
template <class T, class Convert>
Result assign(T& out, const JsonValue& value, Convert convert) {
  auto converted = convert(value);
  if (!converted) return std::unexpected(converted.error());
  out = std::move(*converted);
  return {};
}

// Reads fields from the value the record reader points it at.
struct ValueFieldReader {
  // Borrowed from the value being read, which must outlive the reader. It is null at first and
  // every read dereferences it, so it has to be set before each Traits::read call.
  const JsonValue* current = nullptr;

  Result read(bool& out) { return assign(out, *current, read_bool_value); }
  Result read(std::uint8_t& out) { return assign(out, *current, read_u8_value); }
  Result read(std::uint16_t& out) { return assign(out, *current, read_u16_value); }
  Result read(std::uint64_t& out) { return assign(out, *current, read_u64_value); }
  Result read(float& out) { return assign(out, *current, read_f32_value); }
  Result read(std::string& out) { return assign(out, *current, read_string_value); }
  Result read(std::optional<std::string>& out) {
    return assign(out, *current, read_optional_string_value);
  }
  Result read(std::optional<std::uint32_t>& out) {
    return assign(out, *current, read_optional_u32_value);
  }
  Result read(std::vector<std::string>& out) {
    return assign(out, *current, read_string_list_value);
  }
  Result read(std::map<std::string, std::vector<std::string>>& out) {
    return assign(out, *current, read_bindings_value);
  }
  Result read(ShortcutOverrides& out) { return assign(out, *current, read_shortcuts_value); }
  // Named apart from read because TimecodeRate is std::uint8_t, whose overload above accepts
  // numbers and not rate names.
  Result read_rate(TimecodeRate& out) { return assign(out, *current, read_timecode_rate_value); }

  template <class Record>
  Result read_record(Record& out);
};

// Reads one record from either form, starting from the member initializers; any other kind of
// value is refused with the shape's expectation text.
template <class Record>
std::expected<Record, std::string> read_record_value(const JsonValue& value) {
  using Traits = settings_record::Traits<Record>;
  const RecordShape& shape = Traits::shape();
  const std::size_t count = shape.fields.size();
  Record record;
  ValueFieldReader reader;

  if (auto* object = std::get_if<JsonObject>(&value.data)) {
    // Marks the fields that were present, one bit per index, so the loop below can find the absent
    // ones. The mask has room for 32 fields.
    std::uint32_t seen = 0;
    for (const auto& member : *object) {
      auto index = identify_field(shape, member.key);
      if (!index) return std::unexpected(index.error());
      reader.current = &member.value;
      if (auto field = Traits::read(reader, record, *index); !field) {
        return std::unexpected(field.error());
      }
      seen |= std::uint32_t{1} << *index;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (seen & (std::uint32_t{1} << i)) continue;
      // The last argument tells Traits which form is being read: true for an object, false for an
      // array. A refusal here means the field is required.
      if (!Traits::settle_absent(record, i, true)) {
        return std::unexpected(missing_field(shape.fields[i]));
      }
    }
    return record;
  }

  if (auto* array = std::get_if<JsonArray>(&value.data)) {
    // Walks the fields, not the elements, so a short array still visits each remaining field and
    // settles it as absent.
    for (std::size_t i = 0; i < count; ++i) {
      if (i >= array->size()) {
        if (!Traits::settle_absent(record, i, false)) {
          // The index doubles as the length: if an array of two is refused at field 2, the message
          // reports length 2.
          return std::unexpected(invalid_length(i, shape.array_text));
        }
        continue;
      }
      reader.current = &(*array)[i];
      if (auto field = Traits::read(reader, record, i); !field) {
        return std::unexpected(field.error());
      }
    }
    // Checked after the fields, so a bad element wins over a surplus one. Seven elements for
    // AudioSettings have the first five read, then fail with length 7.
    if (array->size() > count) {
      return std::unexpected(invalid_length(array->size(), "fewer elements in array"));
    }
    return record;
  }

  return std::unexpected(invalid_type(describe_json_value(value), shape.expectation));
}

template <class Record>
Result ValueFieldReader::read_record(Record& out) {
  // The nested call makes its own reader, so current in this one still points at the section.
  auto record = read_record_value<Record>(*current);
  if (!record) return std::unexpected(record.error());
  out = std::move(*record);
  return {};
}

}  // namespace

std::expected<Settings, std::string> read_settings_value(const JsonValue& value) {
  return read_record_value<Settings>(value);
}

std::expected<ControllerSettings, std::string> read_controller_settings_value(
    const JsonValue& value) {
  return read_record_value<ControllerSettings>(value);
}

std::expected<UiSettings, std::string> read_ui_settings_value(const JsonValue& value) {
  return read_record_value<UiSettings>(value);
}

std::expected<PlaybackSettings, std::string> read_playback_settings_value(const JsonValue& value) {
  return read_record_value<PlaybackSettings>(value);
}

std::expected<AudioSettings, std::string> read_audio_settings_value(const JsonValue& value) {
  return read_record_value<AudioSettings>(value);
}

std::expected<TimecodeSettings, std::string> read_timecode_settings_value(const JsonValue& value) {
  return read_record_value<TimecodeSettings>(value);
}

// A null member is kept as an entry without text, which differs from a missing key: the action is
// overridden with no key. One bad member fails the whole map.
std::expected<ShortcutOverrides, std::string> read_shortcuts_value(const JsonValue& value) {
  auto* object = std::get_if<JsonObject>(&value.data);
  if (!object) return std::unexpected(invalid_type(describe_json_value(value), "a map"));
  ShortcutOverrides shortcuts;
  for (const auto& member : *object) {
    auto key = read_optional_string_value(member.value);
    if (!key) return std::unexpected(key.error());
    shortcuts.emplace(member.key, std::move(*key));
  }
  return shortcuts;
}

std::expected<std::map<std::string, std::vector<std::string>>, std::string> read_bindings_value(
    const JsonValue& value) {
  auto* object = std::get_if<JsonObject>(&value.data);
  if (!object) return std::unexpected(invalid_type(describe_json_value(value), "a map"));
  std::map<std::string, std::vector<std::string>> bindings;
  for (const auto& member : *object) {
    // An empty list is stored like any other, since it means the action has no keys.
    auto keys = read_string_list_value(member.value);
    if (!keys) return std::unexpected(keys.error());
    bindings.emplace(member.key, std::move(*keys));
  }
  return bindings;
}

std::expected<TimecodeRate, std::string> read_timecode_rate_value(const JsonValue& value) {
  if (auto* name = std::get_if<std::string>(&value.data)) return identify_timecode_rate(*name);
  if (auto* object = std::get_if<JsonObject>(&value.data)) {
    // The size is tested first because front() needs a member, and two members are refused even if
    // both name valid rates.
    if (object->size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    auto rate = identify_timecode_rate(object->front().key);
    if (!rate) return rate;
    // Reached only with a known name, so {"F25":null} gives index 1 and {"F25":1} fails on its
    // value.
    if (!std::holds_alternative<std::nullptr_t>(object->front().value.data)) {
      return std::unexpected(invalid_type(describe_json_value(object->front().value), "unit"));
    }
    return rate;
  }
  return std::unexpected(invalid_type(describe_json_value(value), "string or map"));
}

}  // namespace lumetra
