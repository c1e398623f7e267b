#pragma once

#include <span>

#include "main/app_state.hpp"
#include "main/command_call.hpp"
#include "main/command_table.hpp"

namespace lumetra {

/// Runs the program command `call` names: inline bodies before returning, task bodies on the pool (the call
/// moves into the task). Returns false, leaving `call` unanswered, when no body serves the name, compared
/// byte for byte. Main thread.
bool dispatch_command(AppState& state, CommandCall& call);

/// The same with an explicit table.
bool dispatch_command(AppState& state, std::span<const CommandEntry> table, CommandCall& call);

}  // namespace lumetra
