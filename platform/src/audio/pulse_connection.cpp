/*
 * Opens a libpulse context on a threaded main loop and turns its asynchronous answers into waits
 * with a deadline. open() connects, starts the loop's thread and sleeps until on_state reports a
 * ready or failed context. Later calls take the Lock, issue an operation and pass it to wait_for,
 * which builds on wait_until. State changes, finished operations and the deadline timer all signal
 * the loop, and the sleeping caller then tests its condition again.
 */
#include "audio/pulse_connection.hpp"

#include <mutex>

#include "audio/backend_error.hpp"
#include "process/realtime_priority.hpp"

namespace lumetra {
namespace {

using Error = std::unexpected<std::string>;

// Lives on the stack of wait_until. The flag is written by the loop's thread and read by the
// waiter, both with the loop locked.
struct Deadline {
  pa_threaded_mainloop* loop;
  bool passed = false;
};

// Setting the flag alone would not wake the waiter, which sleeps in pa_threaded_mainloop_wait
// until somebody signals.
void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto& deadline = *static_cast<Deadline*>(data);
  deadline.passed = true;
  pa_threaded_mainloop_signal(deadline.loop, 0);
}

// Below the sound servers' own real-time threads, above every ordinary thread of a loaded machine.
constexpr int kStreamThreadPriority = 20;

void ask_for_realtime(pa_threaded_mainloop*, void*) { (void)try_realtime_priority(kStreamThreadPriority); }

// While it connects, the client library may make the user's cookie file, and around that it sets the
// process's umask to 077 and back. Two connections doing so at once (the device list and the output at
// start) could leave 077 for the rest of the run, so one connection is made at a time.
std::mutex connecting;

}  // namespace

std::expected<std::unique_ptr<PulseConnection>, std::string> PulseConnection::open(const std::string& client_name,
                                                                                   std::function<void()> on_lost,
                                                                                   bool realtime) {
  std::lock_guard one_at_a_time(connecting);
  // Owned from the start, so each early return below runs the destructor, which copes with a loop
  // or context that was never made.
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->on_lost_ = std::move(on_lost);
  connection->loop_ = pa_threaded_mainloop_new();
  if (connection->loop_ == nullptr) return Error(backend_error_text("the PulseAudio main loop could not be made"));
  pa_threaded_mainloop_set_name(connection->loop_, realtime ? "lumetra-pulse" : "lumetra-pa-list");
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, client_name.c_str());
  connection->context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->loop_), client_name.c_str(), properties);
  pa_proplist_free(properties);
  if (connection->context_ == nullptr) return Error(backend_error_text("the PulseAudio context could not be made"));
  // Registered before connecting, so no state change is missed. The raw pointer stays valid when
  // the unique_ptr is moved to the caller, as the object itself does not move.
  pa_context_set_state_callback(connection->context_, &PulseConnection::on_state, connection.get());
  // Never start a server of our own: the user's sound server is the one to play on, or none.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Error(connection->error_text());
  }
  if (pa_threaded_mainloop_start(connection->loop_) < 0) {
    return Error(backend_error_text("the PulseAudio main loop could not be started"));
  }
  Lock lock(*connection);
  // The call is made with the lock held, but the function runs later on the loop's own thread,
  // without the lock.
  if (realtime) pa_threaded_mainloop_once_unlocked(connection->loop_, &ask_for_realtime, nullptr);
  pa_context* context = connection->context_;
  const bool ready = connection->wait_until([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
  if (ready) return connection;
  // A false wait has two causes: a context that failed has an error of its own to report, while
  // one still alive simply ran out of time.
  if (!connection->alive()) return Error(connection->error_text());
  return Error(backend_error_text("the PulseAudio server did not answer"));
}

PulseConnection::~PulseConnection() {
  // The thread is stopped first, and without the lock, since stopping waits for that thread to
  // end. From here on nothing else touches the context, so the rest needs no lock.
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    // Disconnecting changes the state to terminated, which would otherwise call on_state and
    // report a deliberate close as a loss.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::alive() const {
  const pa_context_state_t state = pa_context_get_state(context_);
  return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

void PulseConnection::on_state(pa_context* context, void* data) {
  auto& self = *static_cast<PulseConnection*>(data);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) self.was_ready_ = true;
  // A failure while still connecting is left to open() to return. Clearing the flag keeps on_lost_
  // to one call for each time the context was ready.
  if (self.was_ready_ && !self.alive() && self.on_lost_) {
    self.was_ready_ = false;
    self.on_lost_();
  }
  pa_threaded_mainloop_signal(self.loop_, 0);
}

bool PulseConnection::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  Deadline deadline{loop_};
  const auto microseconds = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + microseconds, &on_deadline, &deadline);
  bool result = false;
  while (true) {
    // The condition is tested before the deadline, so an answer that arrives together with the
    // timeout still counts.
    if (done()) {
      result = true;
      break;
    }
    if (!alive() || deadline.passed) break;
    // Releases the lock while asleep, which lets the loop's thread run the callbacks, and holds it
    // again on return. A wake-up may be meant for something else, hence the loop.
    pa_threaded_mainloop_wait(loop_);
  }
  // The timer points at the local deadline, so it must be gone before this function returns.
  if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return result;
}

bool PulseConnection::wait_for(pa_operation* operation, std::chrono::milliseconds timeout) {
  if (operation == nullptr) return false;
  pa_operation_set_state_callback(
      operation, [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      loop_);
  // Leaving the running state also covers a cancelled operation, so the state is looked at again
  // before success is reported.
  const bool done =
      wait_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
  const bool finished = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
  // After a timeout the answer could still arrive and write through a pointer to the caller's
  // locals; cancelling prevents that callback.
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return finished;
}

std::string PulseConnection::error_text() const {
  return backend_error_text(pa_strerror(pa_context_errno(context_)));
}

}  // namespace lumetra
