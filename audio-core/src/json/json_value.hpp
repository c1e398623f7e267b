#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumetra {

struct JsonValue;
struct JsonMember;

/// Elements of a JSON array, in their order.
using JsonArray = std::vector<JsonValue>;
/// Members of a JSON object: each key once, in ascending byte order of the keys.
using JsonObject = std::vector<JsonMember>;

/// A parsed JSON value. Numbers keep the kind of their text: an integer without fraction or
/// exponent that fits 64 bits is `std::uint64_t` (from 0) or `std::int64_t` (always negative);
/// anything else is a `double`.
struct JsonValue {
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray,
               JsonObject>
      data = nullptr;

  bool operator==(const JsonValue&) const = default;
};

/// One member of a JSON object.
struct JsonMember {
  std::string key;
  JsonValue value;

  bool operator==(const JsonMember&) const = default;
};

/// The member named `key`, or null when the object has none.
const JsonValue* find_member(const JsonObject& object, std::string_view key);

/// Sorts members by key and keeps only the last occurrence of a repeated key.
JsonObject make_json_object(std::vector<JsonMember> members);

/// How a message names this value: "null", "boolean `true`", "integer `5`",
/// "floating point `5.0`", "string \"x\"", "sequence" or "map".
std::string describe_json_value(const JsonValue& value);

}  // namespace lumetra
