/*
 * Reads preferences from JSON text and writes them back as JSON. Reading starts from a complete
 * default record and overwrites it field by field, so a value the text leaves out keeps its
 * default. The object and array forms share `read_field`, which knows a field by its index in
 * `kFields`. The first error ends the read, and the partly filled record is dropped. Writing emits
 * the same fields in the same order.
 */
#include "preferences/preferences.hpp"

#include <array>
#include <variant>

#include "json/json_cursor.hpp"
#include "manifest/signed_manifest.hpp"
#include "updater_io/stream_file.hpp"

namespace lumetra {
namespace {

// The position is the field's number in `read_field` and its place in the array form, so names and
// cases must change together. A sixth name without its own case would be read as `highest`.
constexpr std::array<std::string_view, 5> kFields = {"channel", "automatic", "deferredUntil", "installation",
                                                     "highest"};

std::unexpected<std::string> fault(const JsonCursor& cursor, std::string_view what) {
  return std::unexpected(cursor.error_here(what));
}

// An error from the cursor is passed on as it is; the fault made here is for a token that was read
// well but is not a string.
std::expected<std::string, std::string> read_text(JsonCursor& cursor) {
  auto token = cursor.read_token();
  if (!token) return std::unexpected(token.error());
  auto* text = std::get_if<std::string>(&token->value.data);
  if (token->kind != JsonCursor::TokenKind::Scalar || text == nullptr) return fault(cursor, "expected a string");
  return std::move(*text);
}

// Takes the full 64-bit range with no narrowing. A number that the token holds as another type is
// refused, not converted.
std::expected<std::uint64_t, std::string> read_count(JsonCursor& cursor) {
  auto token = cursor.read_token();
  if (!token) return std::unexpected(token.error());
  const auto* number = std::get_if<std::uint64_t>(&token->value.data);
  if (token->kind != JsonCursor::TokenKind::Scalar || number == nullptr) return fault(cursor, "expected u64");
  return *number;
}

// Numbers and strings are not taken as flags: 1 or "true" is an error.
std::expected<bool, std::string> read_flag(JsonCursor& cursor) {
  auto token = cursor.read_token();
  if (!token) return std::unexpected(token.error());
  const auto* flag = std::get_if<bool>(&token->value.data);
  if (token->kind != JsonCursor::TokenKind::Scalar || flag == nullptr) return fault(cursor, "expected a boolean");
  return *flag;
}

// Channel names are not checked, and an empty object gives an empty map. A repeated channel keeps
// its last number, even if that is the lower one.
std::expected<std::map<std::string, std::uint64_t>, std::string> read_highest(JsonCursor& cursor) {
  if (auto entered = cursor.begin_object("a map"); !entered) return std::unexpected(entered.error());
  std::map<std::string, std::uint64_t> highest;
  for (bool first = true;; first = false) {
    auto more = cursor.next_member(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return highest;
    auto key = cursor.read_key();
    if (!key) return std::unexpected(key.error());
    if (auto colon = cursor.expect_colon(); !colon) return std::unexpected(colon.error());
    auto value = read_count(cursor);
    if (!value) return std::unexpected(value.error());
    highest.insert_or_assign(std::move(*key), *value);
  }
}

// Stores a value only once it has been read whole, so a failed read leaves that field as it was.
std::expected<void, std::string> read_field(JsonCursor& cursor, std::size_t index, Preferences& out) {
  switch (index) {
    case 0: {
      auto value = read_text(cursor);
      if (!value) return std::unexpected(value.error());
      out.channel = std::move(*value);
      return {};
    }
    case 1: {
      auto value = read_flag(cursor);
      if (!value) return std::unexpected(value.error());
      out.automatic = *value;
      return {};
    }
    case 2: {
      auto value = read_count(cursor);
      if (!value) return std::unexpected(value.error());
      out.deferredUntil = *value;
      return {};
    }
    case 3: {
      auto value = read_text(cursor);
      if (!value) return std::unexpected(value.error());
      out.installation = std::move(*value);
      return {};
    }
    // Stands for index 4, `highest`; both callers keep `index` below the size of `kFields`.
    default: {
      auto value = read_highest(cursor);
      if (!value) return std::unexpected(value.error());
      out.highest = std::move(*value);
      return {};
    }
  }
}

std::expected<void, std::string> read_object_form(JsonCursor& cursor, Preferences& out) {
  std::array<bool, kFields.size()> seen{};
  for (bool first = true;; first = false) {
    auto more = cursor.next_member(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto key = cursor.read_key();
    if (!key) return std::unexpected(key.error());
    if (auto colon = cursor.expect_colon(); !colon) return std::unexpected(colon.error());
    std::size_t index = 0;
    while (index < kFields.size() && kFields[index] != *key) ++index;
    // Must be handled before `seen[index]`, which would be out of range. Unknown keys are not
    // recorded, so they may also repeat.
    if (index == kFields.size()) {
      // Keys from other versions of the program are stepped over with their values.
      if (auto skipped = cursor.read_value(); !skipped) return std::unexpected(skipped.error());
      continue;
    }
    // Refused before the second value is read, so the first is not overwritten.
    if (seen[index]) return fault(cursor, "duplicate field `" + *key + "`");
    seen[index] = true;
    if (auto read = read_field(cursor, index, out); !read) return read;
  }
}

std::expected<void, std::string> read_array_form(JsonCursor& cursor, Preferences& out) {
  for (std::size_t index = 0; index < kFields.size(); ++index) {
    auto more = cursor.next_element(index == 0);
    if (!more) return std::unexpected(more.error());
    // An array may end early: `["beta"]` sets the channel and leaves the other four fields at
    // their defaults. An empty array leaves all five.
    if (!*more) return {};
    if (auto read = read_field(cursor, index, out); !read) return read;
  }
  // Reached when all five values were read; a sixth is refused here.
  return cursor.end_record_array();
}

}  // namespace

// At second 1700000000 in process 4321 the identifier is "1700000000-4321". Two calls in one
// process within the same second give the same one.
Preferences default_update_preferences() {
  Preferences preferences;
  preferences.installation = std::to_string(unix_seconds_now()) + "-" + std::to_string(current_process_id());
  return preferences;
}

std::expected<Preferences, std::string> read_update_preferences(std::string_view text) {
  // Text without `installation` keeps the identifier made here, so reading it again later gives a
  // different one unless the first was saved.
  Preferences preferences = default_update_preferences();
  JsonCursor cursor(text);
  const auto form = cursor.begin_record("preferences");
  if (!form) return std::unexpected(form.error());
  const auto read = *form == JsonCursor::RecordForm::Object ? read_object_form(cursor, preferences)
                                                            : read_array_form(cursor, preferences);
  if (!read) return std::unexpected(read.error());
  // Without this check, text after a complete record would go unnoticed.
  if (auto end = cursor.expect_end(); !end) return std::unexpected(end.error());
  return preferences;
}

void write_preferences(JsonWriter& writer, const Preferences& preferences) {
  begin_object(writer);
  write_string_field(writer, "channel", preferences.channel);
  write_bool_field(writer, "automatic", preferences.automatic);
  write_u64_field(writer, "deferredUntil", preferences.deferredUntil);
  write_installation_fields(writer, preferences);
  end_object(writer);
}

// Needs an object already open in `writer` and leaves it open for the caller to close.
void write_installation_fields(JsonWriter& writer, const Preferences& preferences) {
  write_string_field(writer, "installation", preferences.installation);
  write_key(writer, "highest");
  // Written even when there are no floors, as an empty object, which `read_highest` accepts.
  begin_object(writer);
  for (const auto& [channel, sequence] : preferences.highest) write_u64_field(writer, channel, sequence);
  end_object(writer);
}

std::string preferences_file_text(const Preferences& preferences) {
  JsonWriter writer{.out = {}, .pretty = true, .has_member = {}};
  write_preferences(writer, preferences);
  return std::move(writer.out);
}

}  // namespace lumetra
