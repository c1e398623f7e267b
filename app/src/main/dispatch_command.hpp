#pragma once

#include "main/app_state.hpp"
#include "main/command_call.hpp"

namespace lumetra {

/// Runs the program command `call` names: inline bodies before returning, task bodies on the pool. Returns
/// false, leaving `call` unanswered, when no body of this program serves the name. Main thread.
bool dispatch_command(AppState& state, CommandCall& call);

}  // namespace lumetra
