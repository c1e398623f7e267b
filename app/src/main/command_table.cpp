#include "main/command_table.hpp"

#include "main/app_state.hpp"
#include "main/backend.hpp"
#include "settings/settings_json.hpp"

namespace lumetra {
namespace {

CommandReply load_settings(AppState& state, const JsonObject&) {
  auto backend = backend_of(state, "load_settings");
  if (!backend) return std::unexpected(backend.error());
  Settings copy;
  {
    auto settings = (*backend)->settings.lock();
    if (!settings) return std::unexpected(settings.error());
    copy = **settings;
  }
  return settings_to_json(copy);
}

}  // namespace

std::span<const CommandEntry> program_commands() {
  static const CommandEntry table[] = {
      {"load_settings", CommandMode::inline_body, load_settings},
  };
  return table;
}

}  // namespace lumetra
