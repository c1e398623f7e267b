#pragma once

#include <string>

#include "main/backend.hpp"
#include "main/command_call.hpp"
#include "settings/settings.hpp"

namespace lumetra {

/// Body of `save_view`: sets ui.cardSize, validates, saves the file, keeps the document; replies the settings.
/// Main thread; blocks on the file write with the engine and settings locks held.
CommandReply save_view(Backend& backend, const std::string& size);

/// Body of `apply_settings`: restarts the output with `settings` (timecode connected), saves them and keeps them;
/// restores the old output when the new one cannot start or be saved. Task thread; blocks for the whole restart.
CommandReply apply_settings(Backend& backend, const Settings& settings);

/// Body of `open_output`: starts the engine from the current settings unless one runs; replies its
/// `OutputStatus`. Task thread; blocks for the engine start.
CommandReply open_output(Backend& backend);

}  // namespace lumetra
