#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumetra {

// The data-error texts of the JSON readers, shared by the text and the value paths so both
// speak the same words. None of them carries a position; the text reader appends it.

/// "boolean `true`" / "boolean `false`".
std::string describe_bool(bool value);
/// "integer `5`".
std::string describe_unsigned(std::uint64_t value);
/// "integer `-5`".
std::string describe_signed(std::int64_t value);
/// "floating point `5.0`", the shortest text that reads back as the same 64-bit value.
std::string describe_float(double value);
/// "string \"x\"" with quotation marks, backslashes and control characters escaped.
std::string describe_string(std::string_view value);

/// "invalid type: {found}, expected {expected}".
std::string invalid_type(std::string_view found, std::string_view expected);
/// "invalid value: {found}, expected {expected}".
std::string invalid_value(std::string_view found, std::string_view expected);
/// "invalid length {length}, expected {expected}".
std::string invalid_length(std::size_t length, std::string_view expected);
/// "unknown field `{key}`, expected one of `a`, `b`, …".
std::string unknown_field(std::string_view key, std::span<const std::string_view> fields);
/// "unknown variant `{text}`, expected one of `a`, `b`, …".
std::string unknown_variant(std::string_view text, std::span<const std::string_view> variants);
/// "missing field `{name}`".
std::string missing_field(std::string_view name);
/// "duplicate field `{name}`".
std::string duplicate_field(std::string_view name);

}  // namespace lumetra
