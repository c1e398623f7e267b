/*
 * Carries out the media control jobs on the main thread: binding or releasing the MPRIS player,
 * showing the playback state, and passing pressed keys to the page. Both jobs work on the one
 * media bridge under its lock and answer through the promise they carry. The bridge remembers the
 * last title shown, which decides whether metadata is sent again.
 */
#include "media_controls/media_jobs.hpp"

#include <cmath>

#include "main/app_state.hpp"

namespace lumetra {
namespace {

constexpr const char* product_title = "VQK LUMETRA";

// Seconds are rounded to the nearest nanosecond, so 1.5 becomes 1500000000.
std::chrono::nanoseconds to_span(double seconds) {
  // The state's bounds keep this within 64 bits.
  return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

// A new player on the bus, attached, showing the product title and stopped; released again on any failure.
std::expected<std::unique_ptr<MprisPlayer>, std::string> bind_controls(const MediaShell& shell) {
  auto window = shell.find_main_window();
  // A missing window and a failed lookup are separate cases, and each gives its own error.
  if (!window) return std::unexpected(std::string("工作台窗口尚未建立"));
  if (!*window) return std::unexpected(window->error());
  auto controls = MprisPlayer::create();
  if (!controls) return std::unexpected(controls.error());
  // The callback keeps its own copy of the shell, since it is called long after this function has
  // returned.
  auto attached = (*controls)->attach([shell](MprisButton button) { forward_media_key(shell, button); });
  if (!attached) return std::unexpected(attached.error());
  MprisMetadata product;
  product.title = product_title;
  auto shown = (*controls)->set_metadata(product);
  if (!shown) return std::unexpected(shown.error());
  auto stopped = (*controls)->set_playback(MprisPlayback{});
  if (!stopped) return std::unexpected(stopped.error());
  return controls;
}

std::expected<MediaControlsStatus, std::string> switch_controls(const MediaApp& app, bool enabled) {
  auto bridge = media_bridge_of(*app.state, "configure_media_controls");
  if (!bridge) return std::unexpected(bridge.error());
  auto locked = (*bridge)->lock();
  if (!locked) return std::unexpected(locked.error());
  MediaBridge& media = **locked;
  if (enabled) {
    // Enabling twice keeps the present player and still reports success.
    if (!media.controls) {
      auto controls = bind_controls(app.shell);
      if (!controls) return std::unexpected(controls.error());
      media.controls = std::move(*controls);
    }
    return MediaControlsStatus{true, media_controls_interface};
  }
  // The player is taken out of the bridge first, so every later return leaves the bridge empty.
  std::unique_ptr<MprisPlayer> controls = std::move(media.controls);
  // A failed detach still leaves the bridge without controls; the title is emptied either way so the next
  // enable starts from the product title.
  media.title.clear();
  if (controls) {
    auto detached = controls->detach();
    controls.reset();
    if (!detached) return std::unexpected(detached.error());
  }
  return MediaControlsStatus{false, media_controls_interface};
}

std::expected<void, std::string> show_state(const MediaApp& app, const MediaState& state) {
  auto bridge = media_bridge_of(*app.state, "update_media_state");
  if (!bridge) return std::unexpected(bridge.error());
  auto locked = (*bridge)->lock();
  if (!locked) return std::unexpected(locked.error());
  MediaBridge& media = **locked;
  // Without controls there is nothing to show, and the update counts as done.
  if (!media.controls) return {};
  // Artist and duration travel with the title and are sent only when it changes. After a fresh
  // bind the remembered title is empty, so a state with an empty title leaves the product title
  // showing.
  if (state.title != media.title) {
    MprisMetadata track;
    track.title = state.title;
    track.artist = product_title;
    track.duration = to_span(state.duration);
    auto shown = media.controls->set_metadata(track);
    if (!shown) return std::unexpected(shown.error());
  }
  // The default value means stopped, and it stays so when nothing is loaded.
  MprisPlayback playback;
  if (state.loaded) {
    playback.status = state.playing ? MprisPlayback::Status::playing : MprisPlayback::Status::paused;
    playback.position = to_span(state.position);
  }
  auto played = media.controls->set_playback(playback);
  if (!played) return std::unexpected(played.error());
  // Remembered only after both calls succeed, so if the playback call fails the next update sends
  // the metadata again.
  media.title = state.title;
  return {};
}

}  // namespace

void set_media_controls_enabled(MediaControlsJob job) {
  // The reply is sent after the lock has been let go.
  auto status = switch_controls(job.app, job.enabled);
  job.reply.set_value(std::move(status));
}

void apply_media_state(MediaStateJob job) {
  auto result = show_state(job.app, job.state);
  job.reply.set_value(std::move(result));
}

void forward_media_key(const MediaShell& shell, MprisButton button) {
  const char* key = nullptr;
  switch (button) {
    case MprisButton::play: key = "MediaPlay"; break;
    case MprisButton::pause: key = "MediaPause"; break;
    case MprisButton::play_pause: key = "MediaPlayPause"; break;
    case MprisButton::next: key = "MediaTrackNext"; break;
    case MprisButton::previous: key = "MediaTrackPrevious"; break;
    case MprisButton::stop: key = "MediaStop"; break;
    case MprisButton::seek:
    case MprisButton::set_position: return;
  }
  // The key stays null for a value outside the listed buttons, and a shell may have no emit
  // function.
  if (!key || !shell.emit) return;
  // The payload is a JSON string; these fixed names hold nothing that needs escaping.
  shell.emit("vqk-controller-key", "\"" + std::string(key) + "\"");
}

}  // namespace lumetra
