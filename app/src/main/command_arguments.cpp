/*
 * Turns a command's JSON argument object into a typed struct, one key after another. Each reader
 * stops at its first failure and passes that error text on, so the order of the reads decides
 * which error the page sees. The readers check only that values can be read; whether they make
 * sense is left to the command bodies.
 */
#include "main/command_arguments.hpp"

#include "json/command_args.hpp"
#include "json/json_value_readers.hpp"
#include "main/read_region.hpp"

// Each reader returns at the first failed argument; TRY keeps that early return short.
#define TRY_ARG(target, expression)                          \
  auto target##_read = (expression);                         \
  if (!target##_read) return std::unexpected(target##_read.error()); \
  auto target = std::move(*target##_read)

namespace lumetra {

// With both `cue` and `play` missing, the answer names `cue`: its read fails first and `play` is
// never looked at.
std::expected<LaunchCueArguments, std::string> read_launch_cue_arguments(const JsonObject& args) {
  constexpr std::string_view command = "launch_cue";
  TRY_ARG(id, read_arg(args, command, "id", read_u64_value));
  TRY_ARG(cue, read_arg(args, command, "cue", read_u64_value));
  TRY_ARG(region, read_arg(args, command, "region", read_region));
  TRY_ARG(looped, read_arg(args, command, "looped", read_bool_value));
  TRY_ARG(play, read_arg(args, command, "play", read_bool_value));
  // A null `frame` becomes an empty optional, not an error, so the body can tell it from frame 0.
  TRY_ARG(frame, read_optional_arg(args, command, "frame", read_u64_value));
  return LaunchCueArguments{id, cue, region, looped, play, frame};
}

// The action is accepted as any string here, and neither optional value is matched against it.
std::expected<TransportArguments, std::string> read_transport_arguments(const JsonObject& args) {
  constexpr std::string_view command = "transport";
  TRY_ARG(action, read_arg(args, command, "action", read_string_value));
  TRY_ARG(frame, read_optional_arg(args, command, "frame", read_u64_value));
  TRY_ARG(value, read_optional_arg(args, command, "value", read_f32_value));
  return TransportArguments{std::move(action), frame, value};
}

// `command` serves only to name the caller in the error text, so pass the name the page used.
std::expected<std::string, std::string> read_string_argument(const JsonObject& args, std::string_view command,
                                                             std::string_view key) {
  return read_arg(args, command, key, read_string_value);
}

std::expected<std::vector<std::string>, std::string> read_expand_audio_paths_arguments(const JsonObject& args) {
  return read_arg(args, "expand_audio_paths", "paths", read_string_list_value);
}

// `data` is carried on as plain text; its content is not parsed here.
std::expected<WriteShowArguments, std::string> read_write_show_arguments(const JsonObject& args) {
  TRY_ARG(path, read_arg(args, "write_show", "path", read_string_value));
  TRY_ARG(data, read_arg(args, "write_show", "data", read_string_value));
  return WriteShowArguments{std::move(path), std::move(data)};
}

std::expected<UpdatePreferencesArguments, std::string> read_update_preferences_arguments(const JsonObject& args) {
  constexpr std::string_view command = "update_preferences";
  TRY_ARG(channel, read_arg(args, command, "channel", read_string_value));
  TRY_ARG(automatic, read_arg(args, command, "automatic", read_bool_value));
  TRY_ARG(defer, read_arg(args, command, "defer", read_bool_value));
  // The values are matched to fields by position. `automatic` and `defer` are both bools, so
  // swapping them, or reordering the struct, would still compile.
  return UpdatePreferencesArguments{std::move(channel), automatic, defer};
}

// A `confirmed` of false is a successful read; the caller has to look at the value itself.
std::expected<UpdateInstallArguments, std::string> read_update_install_arguments(const JsonObject& args) {
  TRY_ARG(snapshot, read_arg(args, "update_install", "snapshot", read_string_value));
  TRY_ARG(confirmed, read_arg(args, "update_install", "confirmed", read_bool_value));
  return UpdateInstallArguments{std::move(snapshot), confirmed};
}

// Testing the returned object directly tells whether the read succeeded, not whether the controls
// are enabled; that needs a dereference.
std::expected<bool, std::string> read_configure_media_controls_arguments(const JsonObject& args) {
  return read_arg(args, "configure_media_controls", "enabled", read_bool_value);
}

std::expected<MediaStateArguments, std::string> read_update_media_state_arguments(const JsonObject& args) {
  constexpr std::string_view command = "update_media_state";
  TRY_ARG(title, read_arg(args, command, "title", read_string_value));
  TRY_ARG(playing, read_arg(args, command, "playing", read_bool_value));
  TRY_ARG(loaded, read_arg(args, command, "loaded", read_bool_value));
  TRY_ARG(position, read_arg(args, command, "position", read_f64_value));
  TRY_ARG(duration, read_arg(args, command, "duration", read_f64_value));
  // Also filled by position: the two bools and the two doubles must stay in the struct's order.
  return MediaStateArguments{std::move(title), playing, loaded, position, duration};
}

}  // namespace lumetra
