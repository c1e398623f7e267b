#pragma once

#include <memory>
#include <utility>

namespace lumetra {

namespace detail {
struct LtcStopState;
struct LtcStopSenders;
}  // namespace detail

/// Sending end of the LTC input thread's stop channel; copies are further senders. When the last
/// sender is gone the channel counts as closed, which stops the thread too.
class LtcStopSender {
 public:
  explicit LtcStopSender(std::shared_ptr<detail::LtcStopSenders> senders);
  /// Posts one stop message; never blocks. A receiver that is gone makes it a no-op.
  void send() const;

 private:
  std::shared_ptr<detail::LtcStopSenders> senders_;
};

/// Receiving end, held by the LTC input thread.
class LtcStopReceiver {
 public:
  explicit LtcStopReceiver(std::shared_ptr<detail::LtcStopState> state);
  /// Blocks until a stop message arrives or every sender is gone.
  void wait() const;

 private:
  std::shared_ptr<detail::LtcStopState> state_;
};

/// A fresh, open stop channel.
std::pair<LtcStopSender, LtcStopReceiver> make_ltc_stop_channel();

}  // namespace lumetra
