#include "main/program_build.hpp"

namespace lumetra {

std::string_view program_version() { return LUMETRA_VERSION; }

// The publisher names its endpoint and release-signing key when it builds a release; without them the build
// has no update configuration, so it checks nothing and its update panel says so.
UpdaterConfig program_updater_config() {
  return UpdaterConfig{LUMETRA_UPDATE_ENDPOINT, LUMETRA_UPDATE_PUBLIC_KEY, false, std::nullopt};
}

}  // namespace lumetra
