/*
 * Builds the default document from the member initializers of Settings.
 */
#include "settings/settings.hpp"

namespace lumetra {

Settings default_settings() { return Settings{}; }

}  // namespace lumetra
