#include "media_controls/release_media_controls.hpp"

#include "main/app_state.hpp"
#include "media_controls/main_thread_queue.hpp"

namespace lumetra {

void release_media_controls(AppState& state, RunEvent event) {
  if (event != RunEvent::exit) return;
  // The loop has ended: jobs still queued are destroyed unrun, so their waiting commands are answered.
  main_thread_jobs().close();
  if (!state.media) return;
  auto locked = state.media->lock();
  if (!locked) return;
  std::unique_ptr<MprisPlayer> controls = std::move((*locked)->controls);
  if (controls) (void)controls->detach();
}

}  // namespace lumetra
