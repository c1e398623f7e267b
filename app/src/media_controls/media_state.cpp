/*
 * Checks the values the page reports against fixed bounds and writes the controls' status as the
 * JSON reply.
 */
#include "media_controls/media_state.hpp"

#include <cmath>

#include "json/json_writer.hpp"

namespace lumetra {
namespace {

constexpr double longest_seconds = 31622400.0;  // 366 days
// Counted in bytes, not characters: 682 three-byte characters make 2046 and pass, 683 make 2049
// and fail.
constexpr std::size_t longest_title = 2048;

// Negative zero compares equal to zero and passes.
bool is_valid_seconds(double seconds) { return std::isfinite(seconds) && seconds >= 0.0 && seconds <= longest_seconds; }

}  // namespace

bool is_valid_media_state(const MediaState& state) {
  return state.title.size() <= longest_title && is_valid_seconds(state.position) && is_valid_seconds(state.duration);
}

std::string media_controls_status_json(const MediaControlsStatus& status) {
  // The text stops right before the value because `append_json_string` adds the quotes itself.
  std::string out = status.connected ? "{\"connected\":true,\"interface\":" : "{\"connected\":false,\"interface\":";
  append_json_string(out, status.interface);
  out += "}";
  return out;
}

}  // namespace lumetra
