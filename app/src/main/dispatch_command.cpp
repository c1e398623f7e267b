#include "main/dispatch_command.hpp"

namespace lumetra {

bool dispatch_command(AppState&, CommandCall&) { return false; }

}  // namespace lumetra
