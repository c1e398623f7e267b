#pragma once

#include <expected>
#include <string>

#include "main/app_state.hpp"

namespace lumetra {

/// The setup hook: loads the settings, looks for the compatibility decoder and registers the shared state
/// objects. Fails only when a folder cannot be resolved. Main thread, once, after the window exists.
std::expected<void, std::string> setup_app(AppState& state);

/// Appends `part` to the startup warning, joined with "；".
void append_startup_warning(std::string& warning, const std::string& part);

}  // namespace lumetra
