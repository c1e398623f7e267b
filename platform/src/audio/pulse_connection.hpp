#pragma once

// One connection to the PulseAudio server (PulseAudio itself, or PipeWire through pipewire-pulse): a
// libpulse threaded main loop of its own and one context on it. Every wait has a deadline, so a server
// that hangs cannot hold the caller for longer than that.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace lumetra {

/// How long a host call waits for the server before it gives up with an error.
inline constexpr std::chrono::milliseconds kPulseAnswerTimeout{3000};

class PulseConnection {
 public:
  /// Connects to the server of the environment (PULSE_SERVER or the user's) as `client_name`.
  /// `on_lost` runs on the loop's thread, with the loop locked, once the context fails after it was ready.
  /// A `realtime` loop's thread asks for real-time scheduling, and runs without it where the system
  /// does not allow it.
  static std::expected<std::unique_ptr<PulseConnection>, std::string> open(const std::string& client_name,
                                                                          std::function<void()> on_lost = {},
                                                                          bool realtime = false);
  /// Stops the loop's thread and frees the context; no callback of it runs any more afterwards.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  /// The loop's lock, held for as long as the object lives (callers on other threads only).
  class Lock {
   public:
    explicit Lock(PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  /// False once the context has failed or was terminated.
  bool alive() const;

  /// Waits, with the loop locked, until `done()` holds, the context fails or the deadline passes;
  /// true only for `done()`. Anything that may make `done()` true must signal the loop.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPulseAnswerTimeout);

  /// Waits for `operation` (which this call unrefs) to finish; false as for `wait_until`.
  bool wait_for(pa_operation* operation, std::chrono::milliseconds timeout = kPulseAnswerTimeout);

  /// The operator's text for the context's last error.
  std::string error_text() const;

 private:
  PulseConnection() = default;
  static void on_state(pa_context* context, void* data);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::function<void()> on_lost_;
  bool was_ready_ = false;
};

}  // namespace lumetra
