/*
 * Builds a Region from either of two JSON shapes, an array or an object. Both readers gather four
 * integers in the order of field_names and pass them to from_fields, stopping at the first error.
 */
#include "main/read_region.hpp"

#include <array>
#include <optional>

#include "json/json_messages.hpp"
#include "json/json_value_readers.hpp"

namespace lumetra {
namespace {

// The position here is the index from_fields uses and the element order of the array form, so all
// three must change together.
constexpr std::array<std::string_view, 4> field_names = {"start", "end", "fadeIn", "fadeOut"};

Region from_fields(const std::array<std::uint64_t, 4>& fields) {
  return Region{.start = fields[0], .end = fields[1], .fadeIn = fields[2], .fadeOut = fields[3]};
}

std::expected<Region, std::string> read_region_array(const JsonArray& items) {
  std::array<std::uint64_t, 4> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The length is tested as elements are reached: two good numbers fail with length 2, but a bad
    // second element is reported before the short length.
    if (i == items.size()) return std::unexpected(invalid_length(i, "struct Region with 4 elements"));
    auto field = read_u64_value(items[i]);
    if (!field) return std::unexpected(field.error());
    fields[i] = *field;
  }
  if (items.size() > fields.size()) return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
  return from_fields(fields);
}

// Members are visited in the object's own (sorted) key order, so the first bad one in that order wins;
// a missing member is reported only after every present one read well.
std::expected<Region, std::string> read_region_object(const JsonObject& members) {
  // Optional, so that a member given as 0 is told apart from a missing one.
  std::array<std::optional<std::uint64_t>, 4> fields;
  for (const JsonMember& member : members) {
    for (std::size_t i = 0; i < field_names.size(); ++i) {
      if (member.key != field_names[i]) continue;
      auto field = read_u64_value(member.value);
      if (!field) return std::unexpected(field.error());
      fields[i] = *field;
    }
  }
  std::array<std::uint64_t, 4> values{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Missing members are reported in field_names order: an object with only "end" names "start".
    if (!fields[i]) return std::unexpected(missing_field(field_names[i]));
    values[i] = *fields[i];
  }
  return from_fields(values);
}

}  // namespace

std::expected<Region, std::string> read_region(const JsonValue& value) {
  if (const auto* items = std::get_if<JsonArray>(&value.data)) return read_region_array(*items);
  if (const auto* members = std::get_if<JsonObject>(&value.data)) return read_region_object(*members);
  return std::unexpected(invalid_type(describe_json_value(value), "struct Region"));
}

}  // namespace lumetra
