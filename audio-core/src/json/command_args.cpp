/*
 * Words the errors for a command's arguments and looks up required ones; a failed lookup nests the
 * missing-key text as the reason inside the invalid-args text.
 */
#include "json/command_args.hpp"

namespace lumetra {

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " missing required key ";
  text += key;
  return text;
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::expected<const JsonValue*, std::string> required_arg(const JsonObject& args,
                                                          std::string_view command,
                                                          std::string_view key) {
  if (const JsonValue* member = find_member(args, key)) return member;
  // For key gain of command play: invalid args `gain` for command `play`: command play missing
  // required key gain.
  return std::unexpected(invalid_args_text(key, command, missing_key_text(command, key)));
}

}  // namespace lumetra
