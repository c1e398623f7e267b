#pragma once

// The close of a JACK client of our own (the audio streams, the MIDI ports on JACK).

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumetra {

/// A client's shutdown notice: `begin` and `end` are the first and last steps of its shutdown callback.
class JackShutdownNotice {
 public:
  void begin() noexcept { shut_down_.store(true, std::memory_order_release); }
  void end() noexcept {
    const std::lock_guard lock(mutex_);
    handled_ = true;
    handled_cv_.notify_all();
  }
  /// True once the server has shut the client down.
  bool shut_down() const noexcept { return shut_down_.load(std::memory_order_acquire); }

  /// Deactivates (when `active`) and closes `client`. After a shutdown notice the client is already
  /// inactive; closing it frees what is left. A server that sent its notice or refuses the deactivation
  /// is going down while libjack's own threads still handle that. The close cancels those threads wherever
  /// they are, and one cancelled inside a lock of the library leaves the close waiting for that lock for
  /// ever. The shutdown notice has been handled in full as that handling ends, so the close waits for
  /// that first (2 s at most).
  void close(jack_client_t* client, bool active) {
    if (active && (shut_down() || jack_deactivate(client) != 0)) {
      std::unique_lock lock(mutex_);
      handled_cv_.wait_for(lock, std::chrono::seconds(2), [this] { return handled_; });
    }
    jack_client_close(client);
  }

 private:
  std::atomic<bool> shut_down_{false};
  std::mutex mutex_;
  std::condition_variable handled_cv_;
  bool handled_ = false;
};

}  // namespace lumetra
