/*
 * Reads the `paths` list, expands it and answers the result as JSON; a failure in either step
 * becomes the command's error text.
 */
#include "main/expand_audio_paths.hpp"

#include "main/command_arguments.hpp"
#include "media_paths/expanded_paths.hpp"

namespace lumetra {

CommandReply expand_audio_paths_command(AppState&, const JsonObject& args) {
  auto paths = read_expand_audio_paths_arguments(args);
  if (!paths) return std::unexpected(paths.error());
  auto expanded = expand_paths(*paths);
  if (!expanded) return std::unexpected(expanded.error());
  return expanded_paths_json(*expanded);
}

}  // namespace lumetra
