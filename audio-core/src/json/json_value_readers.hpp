#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"

namespace lumetra {

// Typed readers of one parsed value, with the reader's data-error texts (no position). The text
// reader of a record uses the same ones on the token it has read, so both paths agree.

/// true or false ("a boolean").
std::expected<bool, std::string> read_bool_value(const JsonValue& value);
/// An integer kind from 0 to `max`; `expectation` names the type ("u8", "u16", "u32", "u64").
std::expected<std::uint64_t, std::string> read_unsigned_value(const JsonValue& value,
                                                              std::uint64_t max,
                                                              std::string_view expectation);
/// An integer from 0 to 255 ("u8").
std::expected<std::uint8_t, std::string> read_u8_value(const JsonValue& value);
/// An integer from 0 to 65535 ("u16").
std::expected<std::uint16_t, std::string> read_u16_value(const JsonValue& value);
/// An integer from 0 to 4294967295 ("u32").
std::expected<std::uint32_t, std::string> read_u32_value(const JsonValue& value);
/// An integer from 0 to 18446744073709551615 ("u64").
std::expected<std::uint64_t, std::string> read_u64_value(const JsonValue& value);
/// Any number, to the nearest 32-bit float; beyond its range an infinity ("f32").
std::expected<float, std::string> read_f32_value(const JsonValue& value);
/// Any number as a 64-bit float ("f64").
std::expected<double, std::string> read_f64_value(const JsonValue& value);
/// A string ("a string").
std::expected<std::string, std::string> read_string_value(const JsonValue& value);
/// Null (no value) or a string ("a string").
std::expected<std::optional<std::string>, std::string> read_optional_string_value(
    const JsonValue& value);
/// Null (no value) or an integer from 0 to 4294967295 ("u32").
std::expected<std::optional<std::uint32_t>, std::string> read_optional_u32_value(
    const JsonValue& value);
/// An array of strings ("a sequence"; each element "a string").
std::expected<std::vector<std::string>, std::string> read_string_list_value(const JsonValue& value);

/// The nearest 32-bit float to `value`; an infinity where the magnitude is beyond its range.
float narrow_to_f32(double value) noexcept;

}  // namespace lumetra
