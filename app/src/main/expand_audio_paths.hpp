#pragma once

#include "json/json_value.hpp"
#include "main/command_call.hpp"

namespace lumetra {

struct AppState;

/// expand_audio_paths: the media files under the dropped or picked paths, with what could not be read.
/// Task command: walks the file system on a blocking worker; touches no backend state, takes no lock.
CommandReply expand_audio_paths_command(AppState& state, const JsonObject& args);

}  // namespace lumetra
