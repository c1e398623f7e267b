/*
 * Decides which calls of the page may go on, by looking the name up in one fixed table, and words
 * the two answers for calls that cannot be served. The table is handed out as a view, so whoever
 * lists the commands reads the same entries the check compares against. Names are compared whole,
 * so a different case or a stray space is refused.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace lumetra {
namespace {

// The check scans from the front, so the order of entries carries no meaning.
constexpr std::string_view grants[] = {
    "apply_settings",       "configure_media_controls", "device_inventory",     "diagnostic_audio",
    "expand_audio_paths",   "export_audio",             "extract_video_audio",  "import_audio",
    "launch_cue",           "load_settings",            "open_output",          "read_show",
    "save_view",            "transport",                "update_check",         "update_download",
    "update_health",        "update_install",           "update_media_state",   "update_preferences",
    "update_status",        "workspace_status",         "write_show",           "plugin:dialog|open",
    "plugin:dialog|save",   "plugin:event|listen",      "plugin:event|unlisten",
};

}  // namespace

std::span<const std::string_view> granted_commands() { return grants; }

std::string permission_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::expected<void, std::string> check_command_permission(std::string_view command) {
  if (std::find(std::begin(grants), std::end(grants), command) != std::end(grants)) return {};
  return std::unexpected(permission_refusal(command));
}

}  // namespace lumetra
