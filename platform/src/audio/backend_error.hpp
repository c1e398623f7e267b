#pragma once

#include <string>
#include <string_view>

namespace lumetra {

/// The prefix of the device layer's texts for failures of the audio service itself.
inline constexpr std::string_view kBackendErrorPrefix = "A backend-specific error has occurred: ";

/// `description` as a device-listing failure reads: with the backend prefix, added once.
inline std::string backend_error_text(const std::string& description) {
  if (description.starts_with(kBackendErrorPrefix)) return description;
  return std::string(kBackendErrorPrefix) + description;
}

}  // namespace lumetra
