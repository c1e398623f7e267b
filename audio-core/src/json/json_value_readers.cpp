/*
 * Converts a parsed JsonValue into a plain C++ type, or returns an error text saying what was
 * found and what was expected. The readers look only at the kind stored in the variant and never
 * convert between strings, booleans and numbers. The fixed-width integer readers share one range
 * check, and the optional and list readers build on the plain ones, so a wrong element or a wrong
 * non-null value gives the same text as it would alone.
 */
#include "json/json_value_readers.hpp"

#include <cmath>
#include <limits>

#include "json/json_messages.hpp"

namespace lumetra {
namespace {

std::unexpected<std::string> wrong_type(const JsonValue& value, std::string_view expectation) {
  return std::unexpected(invalid_type(describe_json_value(value), expectation));
}

}  // namespace

std::expected<bool, std::string> read_bool_value(const JsonValue& value) {
  if (auto* b = std::get_if<bool>(&value.data)) return *b;
  return wrong_type(value, "a boolean");
}

// The message depends on how the value misses: an integer outside the range is an invalid value,
// while any other kind, including a double such as 5.0, is an invalid type. With a `max` of 255,
// both 256 and -1 give the first sort of error.
std::expected<std::uint64_t, std::string> read_unsigned_value(const JsonValue& value,
                                                              std::uint64_t max,
                                                              std::string_view expectation) {
  if (auto* n = std::get_if<std::uint64_t>(&value.data)) {
    if (*n <= max) return *n;
    return std::unexpected(invalid_value(describe_unsigned(*n), expectation));
  }
  // This kind holds negative numbers only, by the rule of JsonValue, so it is refused without
  // comparing.
  if (auto* n = std::get_if<std::int64_t>(&value.data)) {
    return std::unexpected(invalid_value(describe_signed(*n), expectation));
  }
  return wrong_type(value, expectation);
}

std::expected<std::uint8_t, std::string> read_u8_value(const JsonValue& value) {
  auto n = read_unsigned_value(value, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!n) return std::unexpected(n.error());
  // The cast loses nothing, since the limit passed above is the largest value of the target type.
  return static_cast<std::uint8_t>(*n);
}

std::expected<std::uint16_t, std::string> read_u16_value(const JsonValue& value) {
  auto n = read_unsigned_value(value, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint16_t>(*n);
}

std::expected<std::uint32_t, std::string> read_u32_value(const JsonValue& value) {
  auto n = read_unsigned_value(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(*n);
}

std::expected<std::uint64_t, std::string> read_u64_value(const JsonValue& value) {
  return read_unsigned_value(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

float narrow_to_f32(double value) noexcept {
  // Halfway between the largest float and 2^128 and beyond rounds to an infinity.
  constexpr double overflow = 0x1.ffffffp127;
  // Both limits are tested before the cast, because converting a double outside the range of float
  // is undefined behaviour. A NaN fails both comparisons and stays a NaN through the cast.
  if (value >= overflow) return std::numeric_limits<float>::infinity();
  if (value <= -overflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::expected<float, std::string> read_f32_value(const JsonValue& value) {
  // Integers go to float in one rounding. A detour through double could round twice: 2^60 + 2^36 +
  // 1 lies just above a halfway point, but double drops the 1 and the resulting tie would round
  // down instead of up.
  if (auto* n = std::get_if<std::uint64_t>(&value.data)) return static_cast<float>(*n);
  if (auto* n = std::get_if<std::int64_t>(&value.data)) return static_cast<float>(*n);
  if (auto* d = std::get_if<double>(&value.data)) return narrow_to_f32(*d);
  return wrong_type(value, "f32");
}

std::expected<double, std::string> read_f64_value(const JsonValue& value) {
  // Integers beyond 2^53 may be rounded without an error: 9007199254740993 becomes
  // 9007199254740992.
  if (auto* n = std::get_if<std::uint64_t>(&value.data)) return static_cast<double>(*n);
  if (auto* n = std::get_if<std::int64_t>(&value.data)) return static_cast<double>(*n);
  if (auto* d = std::get_if<double>(&value.data)) return *d;
  return wrong_type(value, "f64");
}

std::expected<std::string, std::string> read_string_value(const JsonValue& value) {
  if (auto* s = std::get_if<std::string>(&value.data)) return *s;
  return wrong_type(value, "a string");
}

std::expected<std::optional<std::string>, std::string> read_optional_string_value(
    const JsonValue& value) {
  // Null is tested first, because the plain string reader would refuse it as a wrong type.
  if (std::holds_alternative<std::nullptr_t>(value.data)) return std::nullopt;
  auto text = read_string_value(value);
  if (!text) return std::unexpected(text.error());
  return std::move(*text);
}

std::expected<std::optional<std::uint32_t>, std::string> read_optional_u32_value(
    const JsonValue& value) {
  // Null and 0 stay distinct: null gives an empty optional, 0 an optional that holds 0.
  if (std::holds_alternative<std::nullptr_t>(value.data)) return std::nullopt;
  auto n = read_u32_value(value);
  if (!n) return std::unexpected(n.error());
  return *n;
}

std::expected<std::vector<std::string>, std::string> read_string_list_value(
    const JsonValue& value) {
  auto* array = std::get_if<JsonArray>(&value.data);
  if (!array) return wrong_type(value, "a sequence");
  std::vector<std::string> texts;
  texts.reserve(array->size());
  // The first element that is not a string ends the read. Its error is passed on without an index,
  // and the texts gathered so far are dropped.
  for (const auto& element : *array) {
    auto text = read_string_value(element);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace lumetra
