/*
 * Builds the default updater configuration from the compiled-in endpoint and public key.
 */
#include "config/updater_config.hpp"

namespace lumetra {

UpdaterConfig builtin_updater_config() {
  return UpdaterConfig{std::string(kUpdateEndpoint), std::string(kUpdatePublicKey), false, std::nullopt};
}

}  // namespace lumetra
