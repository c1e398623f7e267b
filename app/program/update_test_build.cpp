#include <cstdlib>

#include "main/program_build.hpp"

namespace lumetra {
namespace {

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string_view program_version() { return LUMETRA_VERSION; }

// This build is made only for the update tests and never shipped: the test names the endpoint, the signing key
// and the certificate authority of its own loopback server. Unset, the build has no update configuration.
UpdaterConfig program_updater_config() {
  UpdaterConfig config{environment_text("LUMETRA_TEST_UPDATE_ENDPOINT"),
                       environment_text("LUMETRA_TEST_UPDATE_PUBLIC_KEY"), false, std::nullopt};
  if (std::string ca = environment_text("LUMETRA_TEST_UPDATE_CA_FILE"); !ca.empty()) config.testCaFile = ca;
  return config;
}

}  // namespace lumetra
