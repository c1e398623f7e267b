/*
 * Checks the two inputs of an update's health handshake: the token on the command line and the
 * plan's version. Both functions keep no state and report refusals as text.
 */
#include "install/health_check.hpp"

#include <algorithm>

#include "json/json_cursor.hpp"
#include "json/json_value.hpp"

namespace lumetra {

std::expected<std::optional<std::string>, std::string> health_token(std::span<const std::string> arguments) {
  auto flag = std::find(arguments.begin(), arguments.end(), kHealthFlag);
  if (flag == arguments.end()) return std::optional<std::string>();
  if (std::next(flag) == arguments.end()) return std::unexpected("缺少升级健康标记");
  const std::string& token = *std::next(flag);
  // Length is counted in bytes, and one character outside the set refuses the whole token:
  // "1700000000-4242" passes, "17a" does not.
  bool valid = token.size() <= 80 &&
               std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
  if (!valid) return std::unexpected("升级健康标记无效");
  return std::optional<std::string>(token);
}

std::expected<void, std::string> check_health_plan(std::string_view plan_text, std::string_view running_version) {
  auto value = parse_json_value(plan_text);
  if (!value) return std::unexpected(value.error());
  // A root that is not an object gives null here and ends in the mismatch text below.
  const auto* object = std::get_if<JsonObject>(&value->data);
  if (object) {
    for (const JsonMember& member : *object) {
      if (member.key != "version") continue;
      const auto* text = std::get_if<std::string>(&member.value.data);
      // The comparison is exact, so a plan for "1.4.0" refuses a running "1.4"; a non-string or
      // different value only lets the search go on.
      if (text && *text == running_version) return {};
    }
  }
  return std::unexpected("升级版本健康校验不符");
}

}  // namespace lumetra
