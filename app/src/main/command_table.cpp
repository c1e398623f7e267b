/*
 * Binds each command name to its body and to the place where it runs. The dispatcher finds the row
 * by name, parses the arguments and calls the body with the shared `AppState`. The small bodies
 * defined here fetch a value and answer it as JSON, or pass the error text on unchanged.
 */
#include "main/command_table.hpp"

#include "main/app_state.hpp"
#include "main/backend.hpp"
#include "main/expand_audio_paths.hpp"
#include "main/main_road_commands.hpp"
#include "main/source_commands.hpp"
#include "devices/device_inventory_json.hpp"
#include "devices/list_devices.hpp"
#include "media_controls/media_commands.hpp"
#include "settings/settings_json.hpp"
#include "updater/update_status.hpp"
#include "updater/updater.hpp"
#include "updater/update_commands.hpp"

namespace lumetra {
namespace {

// Copies the whole document under the settings lock and builds the JSON after releasing it, so
// other takers wait only for the copy. A poisoned lock is answered as an error.
CommandReply load_settings(AppState& state, const JsonObject&) {
  auto backend = backend_of(state, "load_settings");
  if (!backend) return std::unexpected(backend.error());
  Settings copy;
  {
    auto settings = (*backend)->settings.lock();
    if (!settings) return std::unexpected(settings.error());
    // The first dereference opens the lock result, the second reaches the settings behind the
    // guard.
    copy = **settings;
  }
  return settings_to_json(copy);
}

CommandReply read_update_status(AppState& state, const JsonObject&) {
  auto updater = updater_of(state, "update_status");
  if (!updater) return std::unexpected(updater.error());
  auto status = update_status(**updater);
  if (!status) return std::unexpected(status.error());
  return update_status_json(*status);
}

// Needs neither the state nor arguments. It runs as a task because asking for devices can block,
// which would hold up the main thread.
CommandReply device_inventory(AppState&, const JsonObject&) {
  auto inventory = list_devices();
  if (!inventory) return std::unexpected(inventory.error());
  return device_inventory_json(*inventory);
}

// Supplies the program's media shell as the extra parameter, so that the function fits the
// two-parameter `CommandBody`.
CommandReply configure_media_controls_command(AppState& state, const JsonObject& args) {
  return configure_media_controls(state, program_media_shell(), args);
}

CommandReply update_media_state_command(AppState& state, const JsonObject& args) {
  return update_media_state(state, program_media_shell(), args);
}

}  // namespace

// The trailing `true` sets `finish_before_exit`, which the dispatcher reads only for rows that go
// to a pool. An inline row such as `save_view` has finished before the dispatch returns. Names
// must be unique, since the lookup takes the first match.
std::span<const CommandEntry> program_commands() {
  // Static, because the returned span only points at the rows and must outlive this call.
  static const CommandEntry table[] = {
      {"load_settings", CommandMode::inline_body, load_settings},
      {"save_view", CommandMode::inline_body, save_view_command},
      {"apply_settings", CommandMode::task, apply_settings_command, true},
      {"open_output", CommandMode::task, open_output_command},
      {"workspace_status", CommandMode::inline_body, workspace_status_command},
      {"launch_cue", CommandMode::inline_body, launch_cue_command},
      {"transport", CommandMode::inline_body, transport_command},
      {"expand_audio_paths", CommandMode::decoding_task, expand_audio_paths_command},
      {"import_audio", CommandMode::decoding_task, import_audio_command},
      {"extract_video_audio", CommandMode::decoding_task, extract_video_audio_command},
      {"export_audio", CommandMode::decoding_task, export_audio_command},
      {"diagnostic_audio", CommandMode::inline_body, diagnostic_audio_command},
      {"read_show", CommandMode::task, read_show_command},
      {"write_show", CommandMode::task, write_show_command, true},
      {"update_status", CommandMode::inline_body, read_update_status},
      {"device_inventory", CommandMode::task, device_inventory},
      {"configure_media_controls", CommandMode::task, configure_media_controls_command},
      {"update_media_state", CommandMode::task, update_media_state_command},
      {"update_check", CommandMode::task, update_check_command},
      {"update_download", CommandMode::task, update_download_command},
      {"update_preferences", CommandMode::inline_body, update_preferences_command},
      {"update_install", CommandMode::task, update_install_command},
      {"update_health", CommandMode::inline_body, update_health_command},
  };
  return table;
}

}  // namespace lumetra
