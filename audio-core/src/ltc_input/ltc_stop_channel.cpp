/*
 * Carries a stop signal from any number of sender copies to one blocked receiver, through two
 * flags guarded by a mutex and condition variable. An explicit send sets one flag and the
 * destruction of the last sender copy sets the other; either one ends the wait.
 */
#include "ltc_input/ltc_stop_channel.hpp"

#include <condition_variable>
#include <mutex>

namespace lumetra {

namespace detail {

struct LtcStopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  bool closed = false;

  void finish(bool closing) {
    {
      std::lock_guard lock(mutex);
      (closing ? closed : stopped) = true;
    }
    changed.notify_all();
  }
};

// Shared by every copy of a sender; its end is the channel's close.
struct LtcStopSenders {
  explicit LtcStopSenders(std::shared_ptr<LtcStopState> s) : state(std::move(s)) {}
  LtcStopSenders(const LtcStopSenders&) = delete;
  LtcStopSenders& operator=(const LtcStopSenders&) = delete;
  ~LtcStopSenders() { state->finish(true); }
  std::shared_ptr<LtcStopState> state;
};

}  // namespace detail

LtcStopSender::LtcStopSender(std::shared_ptr<detail::LtcStopSenders> senders) : senders_(std::move(senders)) {}

void LtcStopSender::send() const {
  if (senders_) senders_->state->finish(false);
}

LtcStopReceiver::LtcStopReceiver(std::shared_ptr<detail::LtcStopState> state) : state_(std::move(state)) {}

void LtcStopReceiver::wait() const {
  std::unique_lock lock(state_->mutex);
  // The predicate is tested before sleeping, so a stop posted before this call is not missed.
  // Neither flag is ever cleared, so later waits return at once too.
  state_->changed.wait(lock, [&] { return state_->stopped || state_->closed; });
}

std::pair<LtcStopSender, LtcStopReceiver> make_ltc_stop_channel() {
  auto state = std::make_shared<detail::LtcStopState>();
  return {LtcStopSender(std::make_shared<detail::LtcStopSenders>(state)), LtcStopReceiver(state)};
}

}  // namespace lumetra
