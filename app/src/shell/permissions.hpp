#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lumetra {

/// The commands the window "main" may call from our own page: the program's 23 and the shell's four.
std::span<const std::string_view> granted_commands();

/// Admits a call from our page by its exact name (case included); refuses every other name, known or not,
/// with "Command X not allowed by ACL".
std::expected<void, std::string> check_command_permission(std::string_view command);

/// The answer to an admitted call that no handler serves.
std::string command_not_found(std::string_view command);

/// The refusal text for `command`.
std::string permission_refusal(std::string_view command);

}  // namespace lumetra
