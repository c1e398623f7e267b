/*
 * Sorts warning texts by substring tests tried in a fixed order, and a text that matches none of
 * them counts as harmless.
 */
#include "audio/stream_warning.hpp"

#include <array>

namespace lumetra {

StreamWarning classify_stream_warning(std::string_view text) noexcept {
  if (text.find("::callbackEvent") == std::string_view::npos) return StreamWarning::Harmless;
  // Compared whole and ahead of the write check below, since this text also contains "audio write
  // error, " and would otherwise count as a failed transfer.
  if (text == "RtApiAlsa::callbackEvent: audio write error, underrun.") return StreamWarning::Harmless;
  constexpr std::array<std::string_view, 3> failures = {"error preparing device after", "error, current state is ",
                                                         "the stream is closed"};
  for (std::string_view failure : failures) {
    if (text.find(failure) != std::string_view::npos) return StreamWarning::DeviceFailure;
  }
  if (text.find("audio write error, ") != std::string_view::npos) return StreamWarning::FailedTransfer;
  if (text.find("audio read error, ") != std::string_view::npos) return StreamWarning::FailedTransfer;
  return StreamWarning::Harmless;
}

}  // namespace lumetra
