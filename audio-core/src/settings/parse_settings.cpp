/*
 * Fills settings records from JSON text in one forward pass over a shared cursor. read_record_text
 * takes an object or an array, turns each key or position into a field index and hands that index
 * to Traits along with a TextFieldReader. A section inside the document goes through read_record,
 * which runs read_record_text again on the same cursor. The first error ends the whole read, and
 * the half-filled record is dropped with it.
 */
#include "settings/parse_settings.hpp"

#include <cstdint>

#include "json/json_messages.hpp"
#include "json/json_value_readers.hpp"
#include "settings/settings_record.hpp"

namespace lumetra {
namespace {

using Result = std::expected<void, std::string>;

// Reads fields from the cursor. Scalars are read as tokens and converted by the same readers
// as parsed values use, so only the position tells the two paths apart.
struct TextFieldReader {
  // A reference, so readers of nested records advance the same position; the cursor must outlive
  // the reader.
  JsonCursor& cursor;

  // Reads one token and stores what convert makes of it. A refused token leaves out unchanged, and
  // the converter's message gains the position here.
  template <class T, class Convert>
  Result scalar(T& out, Convert convert) {
    auto token = cursor.read_token();
    if (!token) return std::unexpected(token.error());
    auto value = convert(token->value);
    if (!value) {
      // A container standing where a scalar belongs is named at its opening bracket.
      bool scalar_token = token->kind == JsonCursor::TokenKind::Scalar;
      return std::unexpected(
          cursor.error_at(value.error(), scalar_token ? cursor.offset() : token->start));
    }
    out = std::move(*value);
    return {};
  }

  Result read(bool& out) { return scalar(out, read_bool_value); }
  Result read(std::uint8_t& out) { return scalar(out, read_u8_value); }
  Result read(std::uint16_t& out) { return scalar(out, read_u16_value); }
  Result read(std::uint64_t& out) { return scalar(out, read_u64_value); }
  Result read(float& out) { return scalar(out, read_f32_value); }
  Result read(std::string& out) { return scalar(out, read_string_value); }
  Result read(std::optional<std::string>& out) { return scalar(out, read_optional_string_value); }
  Result read(std::optional<std::uint32_t>& out) { return scalar(out, read_optional_u32_value); }

  Result read(std::vector<std::string>& out) {
    if (auto begun = cursor.begin_array("a sequence"); !begun) return begun;
    // The record starts with its default values, so without this the twelve default palette
    // colours would stay in front of the ones read.
    out.clear();
    for (bool first = true;; first = false) {
      auto more = cursor.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      std::string text;
      if (auto element = read(text); !element) return element;
      out.push_back(std::move(text));
    }
  }

  template <class Value>
  Result read_map(std::map<std::string, Value>& out) {
    if (auto begun = cursor.begin_object("a map"); !begun) return begun;
    out.clear();
    for (bool first = true;; first = false) {
      auto more = cursor.next_member(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      auto key = cursor.read_key();
      if (!key) return std::unexpected(key.error());
      if (auto colon = cursor.expect_colon(); !colon) return colon;
      Value value;
      if (auto read_value = read(value); !read_value) return read_value;
      // With {"a":["x"],"a":["y"]} the second member replaces the first and "a" ends as ["y"];
      // emplace would keep ["x"].
      out.insert_or_assign(std::move(*key), std::move(value));
    }
  }

  Result read(std::map<std::string, std::vector<std::string>>& out) { return read_map(out); }
  Result read(ShortcutOverrides& out) { return read_map(out); }

  // Needs its own name because TimecodeRate is an alias of std::uint8_t: an overload of read would
  // collide with the plain number reader.
  Result read_rate(TimecodeRate& out) {
    auto rate = read_timecode_rate_text(cursor);
    if (!rate) return std::unexpected(rate.error());
    out = *rate;
    return {};
  }

  // Defined after read_record_text, since the two call each other.
  template <class Record>
  Result read_record(Record& out);
};

// Reads one record in either form. Object members may come in any order, while array elements are
// matched to fields by position. Work happens on a fresh Record, so fields not read start from
// their member initializers.
template <class Record>
std::expected<Record, std::string> read_record_text(JsonCursor& cursor) {
  using Traits = settings_record::Traits<Record>;
  const RecordShape& shape = Traits::shape();
  auto form = cursor.begin_record(shape.expectation);
  if (!form) return std::unexpected(form.error());
  Record record;
  TextFieldReader reader{cursor};
  const std::size_t count = shape.fields.size();

  if (*form == JsonCursor::RecordForm::Object) {
    // One bit per field index: in Settings, "ui" has index 2 and sets bit value 4. The mask holds
    // 32 fields; the longest record here has 14, and a 33rd would shift past its width.
    std::uint32_t seen = 0;
    for (bool first = true;; first = false) {
      auto more = cursor.next_member(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto key = cursor.read_key();
      if (!key) return std::unexpected(key.error());
      auto index = identify_field(shape, *key);
      if (!index) return std::unexpected(cursor.error_here(index.error()));
      std::uint32_t bit = std::uint32_t{1} << *index;
      // Tested before the colon and value are read, so the position belongs to the repeated key
      // and a bad second value is not reached.
      if (seen & bit) {
        return std::unexpected(cursor.error_here(duplicate_field(shape.fields[*index])));
      }
      seen |= bit;
      if (auto colon = cursor.expect_colon(); !colon) return std::unexpected(colon.error());
      if (auto field = Traits::read(reader, record, *index); !field) {
        return std::unexpected(field.error());
      }
    }
    // Runs once the object has ended, in field order, so when several required fields are absent
    // the first in the shape is named.
    for (std::size_t i = 0; i < count; ++i) {
      if (seen & (std::uint32_t{1} << i)) continue;
      if (!Traits::settle_absent(record, i, true)) {
        return std::unexpected(cursor.error_here(missing_field(shape.fields[i])));
      }
    }
    return record;
  }

  for (std::size_t i = 0; i < count; ++i) {
    auto more = cursor.next_element(i == 0);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      // The array ended before field i. With two elements for AudioSettings, fields 2, 3 and 4 are
      // settled in turn; if field 3 were the first refused, the message would give 3 as the
      // length.
      for (std::size_t j = i; j < count; ++j) {
        if (!Traits::settle_absent(record, j, false)) {
          return std::unexpected(cursor.error_here(invalid_length(j, shape.array_text)));
        }
      }
      return record;
    }
    if (auto field = Traits::read(reader, record, i); !field) {
      return std::unexpected(field.error());
    }
  }
  // The loop stops after the last field without looking further, so the end of a full array is
  // checked here.
  if (auto end = cursor.end_record_array(); !end) return std::unexpected(end.error());
  return record;
}

template <class Record>
Result TextFieldReader::read_record(Record& out) {
  // Reads into a separate record first, so out keeps its old content on failure.
  auto record = read_record_text<Record>(cursor);
  if (!record) return std::unexpected(record.error());
  out = std::move(*record);
  return {};
}

}  // namespace

// Only this entry point demands the end of the text; the section readers leave whatever follows
// their value to the caller.
std::expected<Settings, std::string> parse_settings(std::string_view text) {
  JsonCursor cursor(text);
  auto settings = read_record_text<Settings>(cursor);
  if (!settings) return settings;
  if (auto end = cursor.expect_end(); !end) return std::unexpected(end.error());
  return settings;
}

std::expected<ControllerSettings, std::string> read_controller_settings_text(JsonCursor& cursor) {
  return read_record_text<ControllerSettings>(cursor);
}

std::expected<UiSettings, std::string> read_ui_settings_text(JsonCursor& cursor) {
  return read_record_text<UiSettings>(cursor);
}

std::expected<PlaybackSettings, std::string> read_playback_settings_text(JsonCursor& cursor) {
  return read_record_text<PlaybackSettings>(cursor);
}

std::expected<AudioSettings, std::string> read_audio_settings_text(JsonCursor& cursor) {
  return read_record_text<AudioSettings>(cursor);
}

std::expected<TimecodeSettings, std::string> read_timecode_settings_text(JsonCursor& cursor) {
  return read_record_text<TimecodeSettings>(cursor);
}

std::expected<std::map<std::string, std::vector<std::string>>, std::string> read_bindings_text(
    JsonCursor& cursor) {
  std::map<std::string, std::vector<std::string>> bindings;
  TextFieldReader reader{cursor};
  if (auto read = reader.read(bindings); !read) return std::unexpected(read.error());
  return bindings;
}

std::expected<ShortcutOverrides, std::string> read_shortcuts_text(JsonCursor& cursor) {
  ShortcutOverrides shortcuts;
  TextFieldReader reader{cursor};
  if (auto read = reader.read(shortcuts); !read) return std::unexpected(read.error());
  return shortcuts;
}

std::expected<TimecodeRate, std::string> read_timecode_rate_text(JsonCursor& cursor) {
  // The first byte chooses the form: a quote starts a plain name, a brace the object form. Both
  // "F30" and {"F30":null} give index 3.
  auto next = cursor.peek();
  if (!next) return std::unexpected(cursor.error_here("EOF while parsing a value"));
  // Call this only when peek has shown a quote: std::get throws if the token holds anything but a
  // string.
  auto read_name = [&]() -> std::expected<TimecodeRate, std::string> {
    auto token = cursor.read_token();
    if (!token) return std::unexpected(token.error());
    auto rate = identify_timecode_rate(std::get<std::string>(token->value.data));
    if (!rate) return std::unexpected(cursor.error_here(rate.error()));
    return rate;
  };
  if (*next == '"') return read_name();
  if (*next != '{') return std::unexpected(cursor.error_after_byte("expected value"));

  // The object form: one member whose key names the rate and whose value is null.
  if (auto begun = cursor.begin_object("a map"); !begun) return std::unexpected(begun.error());
  // Sorts out an empty object and a non-string key before read_name, which relies on finding a
  // string.
  next = cursor.peek();
  if (!next) return std::unexpected(cursor.error_here("EOF while parsing an object"));
  if (*next == '}') return std::unexpected(cursor.error_after_byte("expected value"));
  if (*next != '"') return std::unexpected(cursor.error_after_byte("key must be a string"));
  // The name is checked before the colon and the value, so an unknown rate is reported ahead of
  // faults in either.
  auto rate = read_name();
  if (!rate) return rate;
  if (auto colon = cursor.expect_colon(); !colon) return std::unexpected(colon.error());
  auto token = cursor.read_token();
  if (!token) return std::unexpected(token.error());
  if (!std::holds_alternative<std::nullptr_t>(token->value.data)) {
    bool scalar_token = token->kind == JsonCursor::TokenKind::Scalar;
    return std::unexpected(cursor.error_at(invalid_type(describe_json_value(token->value), "unit"),
                                           scalar_token ? cursor.offset() : token->start));
  }
  if (auto end = cursor.end_single_member_object(); !end) return std::unexpected(end.error());
  return rate;
}

}  // namespace lumetra
