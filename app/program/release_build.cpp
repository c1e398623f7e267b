#include "main/program_build.hpp"

namespace lumetra {

std::string_view program_version() { return LUMETRA_VERSION; }

UpdaterConfig program_updater_config() { return builtin_updater_config(); }

}  // namespace lumetra
