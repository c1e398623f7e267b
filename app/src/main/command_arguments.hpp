#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/region.hpp"
#include "json/json_value.hpp"

namespace lumetra {

// The named arguments of the program's commands, read in the order of the command table. The first argument
// that is missing or cannot be read ends the reading with the argument error naming the command and the key.

struct LaunchCueArguments {
  std::uint64_t id;
  std::uint64_t cue;
  Region region;
  bool looped;
  bool play;
  std::optional<std::uint64_t> frame;
};

struct TransportArguments {
  std::string action;
  std::optional<std::uint64_t> frame;
  std::optional<float> value;
};

struct WriteShowArguments {
  std::string path;
  std::string data;
};

struct UpdatePreferencesArguments {
  std::string channel;
  bool automatic;
  bool defer;
};

struct UpdateInstallArguments {
  std::string snapshot;
  bool confirmed;
};

struct MediaStateArguments {
  std::string title;
  bool playing;
  bool loaded;
  double position;
  double duration;
};

/// launch_cue: id, cue, region, looped, play, frame (integer or null).
std::expected<LaunchCueArguments, std::string> read_launch_cue_arguments(const JsonObject& args);
/// transport: action, frame (integer or null), value (number or null, as a 32-bit float).
std::expected<TransportArguments, std::string> read_transport_arguments(const JsonObject& args);
/// One string argument `key` of `command` (save_view size; import_audio, extract_video_audio, read_show path).
std::expected<std::string, std::string> read_string_argument(const JsonObject& args, std::string_view command,
                                                             std::string_view key);
/// expand_audio_paths: paths, an array of strings.
std::expected<std::vector<std::string>, std::string> read_expand_audio_paths_arguments(const JsonObject& args);
/// write_show: path, data.
std::expected<WriteShowArguments, std::string> read_write_show_arguments(const JsonObject& args);
/// update_preferences: channel, automatic, defer.
std::expected<UpdatePreferencesArguments, std::string> read_update_preferences_arguments(const JsonObject& args);
/// update_install: snapshot, confirmed.
std::expected<UpdateInstallArguments, std::string> read_update_install_arguments(const JsonObject& args);
/// configure_media_controls: enabled.
std::expected<bool, std::string> read_configure_media_controls_arguments(const JsonObject& args);
/// update_media_state: title, playing, loaded, position, duration.
std::expected<MediaStateArguments, std::string> read_update_media_state_arguments(const JsonObject& args);

}  // namespace lumetra
