#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_value.hpp"

namespace lumetra {

// Reading a command's named arguments out of its argument object, with the replies the page
// sees when one is missing or cannot be read.

/// "command {command} missing required key {key}".
std::string missing_key_text(std::string_view command, std::string_view key);

/// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

/// The member `key`; when absent, the missing-key text wrapped as an argument error.
std::expected<const JsonValue*, std::string> required_arg(const JsonObject& args,
                                                          std::string_view command,
                                                          std::string_view key);

/// Reads the required member `key` with `reader`; a failure is wrapped as an argument error.
template <class Reader>
auto read_arg(const JsonObject& args, std::string_view command, std::string_view key, Reader reader)
    -> decltype(reader(std::declval<const JsonValue&>())) {
  auto member = required_arg(args, command, key);
  if (!member) return std::unexpected(member.error());
  auto value = reader(**member);
  if (!value) return std::unexpected(invalid_args_text(key, command, value.error()));
  return value;
}

/// Reads the member `key` with `reader`, or no value when it is absent or null.
template <class Reader>
auto read_optional_arg(const JsonObject& args, std::string_view command, std::string_view key,
                       Reader reader)
    -> std::expected<
        std::optional<typename decltype(reader(std::declval<const JsonValue&>()))::value_type>,
        std::string> {
  const JsonValue* member = find_member(args, key);
  if (!member || std::holds_alternative<std::nullptr_t>(member->data)) return std::nullopt;
  auto value = reader(*member);
  if (!value) return std::unexpected(invalid_args_text(key, command, value.error()));
  return std::move(*value);
}

}  // namespace lumetra
