#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumetra {

/// A button event the desktop's media controls send to the player.
enum class MprisButton { play, pause, play_pause, next, previous, stop, seek, set_position };

/// What the controls show of the current track; absent fields are not shown.
struct MprisMetadata {
  std::optional<std::string> title;
  std::optional<std::string> album;
  std::optional<std::string> artist;
  std::optional<std::chrono::nanoseconds> duration;  ///< the timeline's end; 0 when absent
};

/// The playback the controls show; the position is 0 while stopped.
struct MprisPlayback {
  enum class Status { stopped, paused, playing };
  Status status = Status::stopped;
  std::optional<std::chrono::nanoseconds> position;
};

/// An MPRIS 2 player of this process on the session bus (org.mpris.MediaPlayer2 and its Player interface).
/// Every member, and the button handler, runs on the thread whose default main context was current at
/// `create` (the main thread); bus calls are synchronous. Destruction detaches (ignoring failures) and lets
/// go of the bus.
class MprisPlayer {
 public:
  using ButtonHandler = std::function<void(MprisButton)>;

  /// Connects to the session bus; the player is not visible until `attach`. Fails with the bus's text.
  static std::expected<std::unique_ptr<MprisPlayer>, std::string> create();
  /// The well-known name the player takes on the bus while attached.
  static std::string bus_name();

  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  /// Publishes the player under `bus_name()`; from now on `handler` gets every button event.
  std::expected<void, std::string> attach(ButtonHandler handler);
  /// Takes the player off the bus and drops the handler; the objects are removed even when this fails.
  std::expected<void, std::string> detach();
  /// Replaces the shown track and tells the bus's listeners.
  std::expected<void, std::string> set_metadata(const MprisMetadata& metadata);
  /// Replaces the shown playback and tells the bus's listeners.
  std::expected<void, std::string> set_playback(const MprisPlayback& playback);

  struct State;

 private:
  explicit MprisPlayer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumetra
