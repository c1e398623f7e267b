#include "audio/stream_warning.hpp"

#include <array>

namespace lumetra {

// RtAudio 5 reports every failure on a stream's thread as a warning, told apart only by its text;
// these are the texts its PulseAudio and ALSA callbacks raise.
bool is_device_failure_warning(std::string_view text) noexcept {
  if (text == "RtApiAlsa::callbackEvent: audio write error, underrun.") return false;
  if (text.find("::callbackEvent") == std::string_view::npos) return false;
  constexpr std::array<std::string_view, 5> failures = {
      "audio write error, ", "audio read error, ", "error preparing device after", "error, current state is ",
      "the stream is closed"};
  for (std::string_view failure : failures) {
    if (text.find(failure) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace lumetra
