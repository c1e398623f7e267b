#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json_fwd.hpp>

#include "main/command_call.hpp"

namespace lumetra {

/// Shows the system's open (folder with "directory", several files with "multiple") or save dialog, modal to
/// `parent`, and answers null when cancelled, one path, or a list of paths. Options: directory, multiple,
/// filters [{name, extensions}], defaultPath, title. Main thread; returns at once, answers later.
void run_file_dialog(GtkWindow* parent, bool save, const nlohmann::json& options, Responder answer);

}  // namespace lumetra
