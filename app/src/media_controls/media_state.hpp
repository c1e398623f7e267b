#pragma once

#include <string>

#include "main/command_arguments.hpp"

namespace lumetra {

/// What the page reports of the cue loaded in the engine (`update_media_state`'s arguments).
using MediaState = MediaStateArguments;

/// The reply of `configure_media_controls`.
struct MediaControlsStatus {
  bool connected = false;
  std::string interface;
};

/// The `interface` text of every `MediaControlsStatus`.
inline constexpr const char* media_controls_interface = "MPRIS 系统媒体控制";

/// True when every value is within bounds: title at most 2048 bytes, both times finite and 0..31622400 s.
bool is_valid_media_state(const MediaState& state);

/// Compact JSON: {"connected":…,"interface":…}.
std::string media_controls_status_json(const MediaControlsStatus& status);

}  // namespace lumetra
