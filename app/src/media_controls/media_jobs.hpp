#pragma once

#include <expected>
#include <future>
#include <string>

#include "media_controls/media_shell.hpp"
#include "media_controls/media_state.hpp"
#include "mpris/mpris_player.hpp"

namespace lumetra {

struct AppState;

/// The application as the media jobs reach it: its state objects and its shell.
struct MediaApp {
  AppState* state;
  MediaShell shell;
};

/// `update_media_state`'s work for the main thread.
struct MediaStateJob {
  MediaApp app;
  std::promise<std::expected<void, std::string>> reply;
  MediaState state;
};

/// `configure_media_controls`'s work for the main thread.
struct MediaControlsJob {
  MediaApp app;
  std::promise<std::expected<MediaControlsStatus, std::string>> reply;
  bool enabled;
};

/// Binds or releases the controls and answers the status or one error text. Main thread; bus calls block.
void set_media_controls_enabled(MediaControlsJob job);

/// Shows `job.state` on the controls when they are bound and answers success or one error text. Main thread.
void apply_media_state(MediaStateJob job);

/// The button handler: emits "vqk-controller-key" with the button's key name; other events emit nothing.
/// Touches no bridge; failures are dropped. Any thread.
void forward_media_key(const MediaShell& shell, MprisButton button);

}  // namespace lumetra
