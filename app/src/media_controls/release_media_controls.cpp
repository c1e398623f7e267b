#include "media_controls/release_media_controls.hpp"

namespace lumetra {

void release_media_controls(RunEvent event) {
  if (event != RunEvent::exit) return;
  // No media controls are attached yet in this build: nothing to detach.
}

}  // namespace lumetra
