/*
 * Words the reasons given when JSON data does not fit what a reader expects. The describe_
 * functions turn a value into a phrase that fits the found part of invalid_type and invalid_value;
 * the remaining builders take names or a length directly. Each returns a new string and keeps no
 * state.
 */
#include "json/json_messages.hpp"

#include "json/json_number_text.hpp"

namespace lumetra {
namespace {

std::string backquoted(std::string_view text) {
  std::string quoted = "`";
  quoted += text;
  quoted += '`';
  return quoted;
}

// Keeps the order of the span: a and b give "one of `a`, `b`". A single name still reads "one of",
// and an empty span leaves nothing after it.
std::string one_of(std::span<const std::string_view> names) {
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += backquoted(names[i]);
  }
  return text;
}

const char hex_digits[] = "0123456789abcdef";

}  // namespace

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_unsigned(std::uint64_t value) {
  return "integer " + backquoted(std::to_string(value));
}

std::string describe_signed(std::int64_t value) {
  return "integer " + backquoted(std::to_string(value));
}

std::string describe_float(double value) {
  return "floating point " + backquoted(f64_message_text(value));
}

std::string describe_string(std::string_view value) {
  std::string text = "string \"";
  // Unsigned bytes keep values from 0x80 up out of the control test below, so multi-byte UTF-8
  // passes through unchanged.
  for (unsigned char c : value) {
    switch (c) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\t': text += "\\t"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          text += "\\u00";
          text += hex_digits[c >> 4];
          text += hex_digits[c & 0xf];
        } else {
          text += static_cast<char>(c);
        }
    }
  }
  text += '"';
  return text;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string text = "invalid value: ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

// The length is given as a bare number, without the backquotes used for integers: "invalid length
// 2, expected ".
std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string text = "invalid length " + std::to_string(length) + ", expected ";
  text += expected;
  return text;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  return "unknown field " + backquoted(key) + ", expected " + one_of(fields);
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
  return "unknown variant " + backquoted(text) + ", expected " + one_of(variants);
}

std::string missing_field(std::string_view name) { return "missing field " + backquoted(name); }

std::string duplicate_field(std::string_view name) { return "duplicate field " + backquoted(name); }

}  // namespace lumetra
