#pragma once

#include <expected>
#include <string>

namespace lumetra {

/// What the running engine is doing at the moment an installation is confirmed.
struct EngineActivity {
  bool playing = false;  ///< a clip plays and the device is not at fault
  bool rolling = false;  ///< the output timecode rolls
  bool chase = false;    ///< the engine was started with a chase mode other than "off"
};

/// Refuses an installation while any of the five conditions holds; one message for all of them. Pure.
std::expected<void, std::string> check_show_protection(bool playing, bool pending, bool rolling, bool chase,
                                                       bool handoff_armed);

}  // namespace lumetra
