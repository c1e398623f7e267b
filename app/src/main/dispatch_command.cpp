#include "main/dispatch_command.hpp"

#include <algorithm>
#include <exception>

#include "json/command_args.hpp"
#include "json/json_cursor.hpp"
#include "json/json_messages.hpp"

namespace lumetra {
namespace {

// The arguments as one object. Anything else is refused as the command's argument error; a command without
// arguments ignores what it was sent.
std::expected<JsonObject, std::string> argument_object(std::string_view command, std::string_view text) {
  auto value = parse_json_value(text);
  if (!value) return std::unexpected(invalid_args_text("arguments", command, value.error()));
  if (auto* object = std::get_if<JsonObject>(&value->data)) return std::move(*object);
  if (std::holds_alternative<std::nullptr_t>(value->data)) return JsonObject{};
  return std::unexpected(invalid_args_text("arguments", command, invalid_type(describe_json_value(*value), "a map")));
}

CommandReply run_body(AppState& state, const CommandEntry& entry, const std::string& arguments) {
  auto args = argument_object(entry.name, arguments);
  if (!args) return std::unexpected(args.error());
  try {
    return entry.body(state, *args);
  } catch (const std::exception& failure) {
    return std::unexpected("command " + std::string(entry.name) + " failed: " + failure.what());
  } catch (...) {
    return std::unexpected("command " + std::string(entry.name) + " failed");
  }
}

}  // namespace

bool dispatch_command(AppState& state, std::span<const CommandEntry> table, CommandCall& call) {
  auto entry = std::find_if(table.begin(), table.end(), [&](const CommandEntry& e) { return e.name == call.name; });
  if (entry == table.end()) return false;
  if (entry->mode == CommandMode::inline_body) {
    call.respond(run_body(state, *entry, call.arguments));
    return true;
  }
  BlockingPool& pool = entry->mode == CommandMode::decoding_task ? state.decoding_pool : state.pool;
  // Counted here, on the main thread, so that a close handled after this call always waits for it.
  std::shared_ptr<void> save = entry->finish_before_exit ? state.saves.hold() : nullptr;
  pool.spawn([&state, body = *entry, call = std::move(call), save = std::move(save)]() mutable {
    call.respond(run_body(state, body, call.arguments));
    save.reset();
  });
  return true;
}

bool dispatch_command(AppState& state, CommandCall& call) { return dispatch_command(state, program_commands(), call); }

}  // namespace lumetra
