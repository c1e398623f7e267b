#pragma once

#include <string>

#include "engine/engine_start.hpp"
#include "main/backend.hpp"
#include "main/command_call.hpp"

namespace lumetra {

/// Body of `workspace_status`: the engine's published status, timecode and the startup warning as compact JSON.
/// Main thread; holds the engine lock only while copying the status blocks, never waits for the engine thread.
CommandReply workspace_status(Backend& backend);

/// The `OutputStatus` of a running engine as compact JSON (also the reply of `open_output`).
std::string output_status_json(const EngineHandle& engine);

}  // namespace lumetra
