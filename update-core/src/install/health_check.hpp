#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumetra {

/// The command-line flag the install script starts a new version with, followed by the token.
inline constexpr std::string_view kHealthFlag = "--vqk-update-health";
/// The marker the new version writes into the transaction folder.
inline constexpr std::string_view kHealthMarkerName = "health.ok";

/// The token after the first health flag: none without the flag, "缺少升级健康标记" when the flag is
/// last, "升级健康标记无效" when it is over 80 bytes or holds anything but digits and "-". `arguments`
/// starts with the program path. Pure.
std::expected<std::optional<std::string>, std::string> health_token(std::span<const std::string> arguments);

/// Accepts a plan text whose `version` is the string `running_version`; otherwise the JSON reader's text
/// or "升级版本健康校验不符". Pure.
std::expected<void, std::string> check_health_plan(std::string_view plan_text, std::string_view running_version);

}  // namespace lumetra
