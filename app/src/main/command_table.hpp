#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "json/json_value.hpp"
#include "main/command_call.hpp"

namespace lumetra {

struct AppState;

/// Inline bodies run on the main thread inside the dispatch; task bodies on the blocking pool; decoding bodies
/// (imports, extraction, export, folder expansion) on a pool of their own, so that no save, output open or
/// other task waits behind a large import.
enum class CommandMode { inline_body, task, decoding_task };

/// A command body: reads its arguments from the object (the first failure is its argument error) and answers.
using CommandBody = std::function<CommandReply(AppState& state, const JsonObject& args)>;

/// One row of the command table.
struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  CommandBody body;
  /// A save of the operator's work: the program does not end while one runs.
  bool finish_before_exit = false;
};

/// The program's commands whose bodies this build has; names without a body are absent.
std::span<const CommandEntry> program_commands();

}  // namespace lumetra
