/*
 * Translates JSON command calls into typed calls of the command bodies, and their results into
 * reply text. A reply is JSON text on success or a plain error message. The first failing step
 * ends the call, so bad arguments are reported even when the backend cannot be had. The show-file
 * commands work on files alone and leave the state unused.
 */
#include "main/main_road_commands.hpp"

#include "decode/choose_and_decode.hpp"
#include "json/command_args.hpp"
#include "json/json_writer.hpp"
#include "main/backend.hpp"
#include "main/command_arguments.hpp"
#include "main/import_audio.hpp"
#include "main/playback_commands.hpp"
#include "main/settings_commands.hpp"
#include "main/show_file.hpp"
#include "main/workspace_status.hpp"
#include "settings/read_settings_value.hpp"

namespace lumetra {
namespace {

// For bodies that return no value: success becomes the JSON literal null, and an error passes
// through unchanged.
CommandReply null_reply(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return std::string("null");
}

}  // namespace

CommandReply launch_cue_command(AppState& state, const JsonObject& args) {
  auto read = read_launch_cue_arguments(args);
  if (!read) return std::unexpected(read.error());
  auto backend = backend_of(state, "launch_cue");
  if (!backend) return std::unexpected(backend.error());
  return null_reply(launch_cue(**backend, *read));
}

CommandReply transport_command(AppState& state, const JsonObject& args) {
  auto read = read_transport_arguments(args);
  if (!read) return std::unexpected(read.error());
  auto backend = backend_of(state, "transport");
  if (!backend) return std::unexpected(backend.error());
  return null_reply(transport(**backend, *read));
}

CommandReply workspace_status_command(AppState& state, const JsonObject&) {
  auto backend = backend_of(state, "workspace_status");
  if (!backend) return std::unexpected(backend.error());
  return workspace_status(**backend);
}

// Only reads size as a string here; save_view checks it by validating the whole changed settings
// document before anything is written.
CommandReply save_view_command(AppState& state, const JsonObject& args) {
  auto size = read_string_argument(args, "save_view", "size");
  if (!size) return std::unexpected(size.error());
  auto backend = backend_of(state, "save_view");
  if (!backend) return std::unexpected(backend.error());
  return save_view(**backend, *size);
}

CommandReply apply_settings_command(AppState& state, const JsonObject& args) {
  auto settings = read_arg(args, "apply_settings", "settings", read_settings_value);
  if (!settings) return std::unexpected(settings.error());
  auto backend = backend_of(state, "apply_settings");
  if (!backend) return std::unexpected(backend.error());
  return apply_settings(**backend, *settings);
}

// Arguments are ignored. Calling it again while a working engine is open answers that engine's
// status and does not restart it.
CommandReply open_output_command(AppState& state, const JsonObject&) {
  auto backend = backend_of(state, "open_output");
  if (!backend) return std::unexpected(backend.error());
  return open_output(**backend);
}

// The file's text goes back as one JSON string, not as nested JSON, so the caller receives the
// text itself and not a parsed document.
CommandReply read_show_command(AppState&, const JsonObject& args) {
  auto path = read_string_argument(args, "read_show", "path");
  if (!path) return std::unexpected(path.error());
  auto text = load_show_file(*path);
  if (!text) return std::unexpected(text.error());
  JsonWriter writer;
  write_string(writer, *text);
  return std::move(writer.out);
}

CommandReply write_show_command(AppState&, const JsonObject& args) {
  auto read = read_write_show_arguments(args);
  if (!read) return std::unexpected(read.error());
  return null_reply(store_show_file(read->path, read->data));
}

// decode_import is handed over as a callback because import_audio runs it only when the memo has
// no record with a matching fingerprint. The path is passed as received, since import_audio itself
// refuses relative ones.
CommandReply import_audio_command(AppState& state, const JsonObject& args) {
  auto path = read_string_argument(args, "import_audio", "path");
  if (!path) return std::unexpected(path.error());
  auto backend = backend_of(state, "import_audio");
  if (!backend) return std::unexpected(backend.error());
  auto record = import_audio(**backend, *path, decode_import);
  if (!record) return std::unexpected(record.error());
  return imported_audio_json(*record);
}

}  // namespace lumetra
