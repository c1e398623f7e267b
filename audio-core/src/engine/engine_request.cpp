/*
 * Carries requests to the engine thread and replies back, over two small channels that share their
 * state by shared_ptr and guard it with a mutex and a condition variable. A reply slot holds at
 * most one reply, while the request channel is a queue with a count of its senders. Each end marks
 * its departure in the shared state, so a waiting receiver wakes instead of hanging and a late
 * request is handed back. Notifications go out after the lock is released.
 */
#include "engine/engine_request.hpp"

// g++ 12 at -O3 reports moving a std::variant holding shared_ptr members as a "maybe uninitialized"
// read inside libstdc++ (a known false positive). Remove once the toolchain is newer than g++ 12.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ <= 12
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace lumetra {

namespace detail {

struct ReplyState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<EngineReply> reply;
  bool sender_gone = false;
};

struct RequestState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<EngineRequest> requests;
  // Counts live, non-moved-from senders. At 0 the channel takes no more requests, but those
  // already queued are still delivered.
  std::size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace detail

ReplySender::ReplySender(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    // The old slot moves into `dropped`, whose destructor marks it closed and wakes its receiver.
    // Merely overwriting `state_` would leave that receiver waiting until its deadline.
    ReplySender dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ReplySender::~ReplySender() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->changed.notify_all();
}

void ReplySender::send(EngineReply reply) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->reply) return;
    state_->reply = std::move(reply);
  }
  state_->changed.notify_all();
}

ReplyReceiver::ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}

EngineReply ReplyReceiver::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  const bool settled = state_->changed.wait_until(lock, deadline, [&] { return state_->reply || state_->sender_gone; });
  // The reply is checked first because a sender normally replies and is then destroyed, which
  // leaves both conditions true. The reply is moved out, so wait once per slot.
  if (state_->reply) return std::move(*state_->reply);
  if (!settled) return std::unexpected("timed out waiting on channel");
  return std::unexpected("channel is empty and sending half is closed");
}

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  auto state = std::make_shared<detail::ReplyState>();
  return {ReplySender(state), ReplyReceiver(state)};
}

EngineRequestSender::EngineRequestSender(std::shared_ptr<detail::RequestState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

EngineRequestSender::EngineRequestSender(const EngineRequestSender& other) : state_(other.state_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// The count stays as it is: the sender's share moves along, and `other` is left with no state, so
// its release() does nothing.
EngineRequestSender::EngineRequestSender(EngineRequestSender&& other) noexcept : state_(std::move(other.state_)) {}

// `other` arrives by value and is already counted when the old share is released. Assigning a sole
// sender to itself therefore counts 1, 2, 1 and never reaches 0, which would look like a closed
// channel.
EngineRequestSender& EngineRequestSender::operator=(EngineRequestSender other) noexcept {
  release();
  state_ = std::move(other.state_);
  return *this;
}

EngineRequestSender::~EngineRequestSender() { release(); }

void EngineRequestSender::release() noexcept {
  if (!state_) return;
  bool last = false;
  {
    std::lock_guard lock(state_->mutex);
    last = --state_->senders == 0;
  }
  if (last) state_->changed.notify_all();
  state_.reset();
}

std::expected<void, EngineRequest> EngineRequestSender::send(EngineRequest request) const {
  if (!state_) return std::unexpected(std::move(request));
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return std::unexpected(std::move(request));
    state_->requests.push_back(std::move(request));
  }
  state_->changed.notify_one();
  return {};
}

EngineRequestReceiver::EngineRequestReceiver(std::shared_ptr<detail::RequestState> state) : state_(std::move(state)) {}

EngineRequestReceiver::~EngineRequestReceiver() {
  if (!state_) return;
  std::deque<EngineRequest> unread;
  {
    // Setting the flag and taking the queue under one lock means a concurrent send either lands in
    // `unread` or is refused; no request can be left behind in the queue.
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    unread.swap(state_->requests);
  }
  // `unread` goes out of scope here, outside the lock: its reply senders close their slots.
}

std::optional<EngineRequest> EngineRequestReceiver::receive() {
  return receive_until(std::chrono::steady_clock::time_point::max());
}

std::optional<EngineRequest> EngineRequestReceiver::receive_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  const auto ready = [&] { return !state_->requests.empty() || state_->senders == 0; };
  // The maximum time point stands for no deadline, and a plain wait keeps it out of clock
  // arithmetic that could overflow.
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    state_->changed.wait(lock, ready);
  } else if (!state_->changed.wait_until(lock, deadline, ready)) {
    return std::nullopt;
  }
  // Being ready with an empty queue means that the last sender has gone.
  if (state_->requests.empty()) return std::nullopt;
  std::optional<EngineRequest> request(std::in_place, std::move(state_->requests.front()));
  state_->requests.pop_front();
  return request;
}

// Tells a timeout from the end of the channel after receive_until() returned nothing. With no
// senders but two requests unread it stays false until both are received.
bool EngineRequestReceiver::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->senders == 0 && state_->requests.empty();
}

std::pair<EngineRequestSender, EngineRequestReceiver> make_engine_request_channel() {
  auto state = std::make_shared<detail::RequestState>();
  return {EngineRequestSender(state), EngineRequestReceiver(state)};
}

}  // namespace lumetra
