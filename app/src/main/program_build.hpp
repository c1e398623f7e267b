#pragma once

#include <string_view>

#include "config/updater_config.hpp"

namespace lumetra {

// Each program executable links exactly one definition of these (app/program/): the release build, or a
// build that exists only for the update tests.

/// The version text of this build, as the build stamps it.
std::string_view program_version();

/// The updater configuration of this build, fixed for the run.
UpdaterConfig program_updater_config();

}  // namespace lumetra
