#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/engine_command.hpp"

namespace lumetra {

/// The engine thread's answer to one command: success or the operator's error text.
using EngineReply = std::expected<void, std::string>;

namespace detail {
struct ReplyState;
struct RequestState;
}  // namespace detail

/// Sending end of a single-use reply slot. Dropping it without a reply closes the slot.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplyState> state);
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender();
  /// Stores the one reply; never blocks. A reply after the first, or to a receiver that gave up, is dropped.
  void send(EngineReply reply);

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

/// Receiving end of a single-use reply slot.
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> state);
  /// Blocks until the reply, the sender's end, or `deadline`; the two failures give their texts.
  EngineReply wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

/// A fresh reply slot of capacity 1.
std::pair<ReplySender, ReplyReceiver> make_reply_channel();

/// A command for the engine thread with the slot its reply goes to.
struct EngineCommandRequest {
  EngineCommand command;
  ReplySender reply;
};

/// Asks the engine thread to stop.
struct EngineShutdown {};

/// What travels on the engine's request channel.
using EngineRequest = std::variant<EngineCommandRequest, EngineShutdown>;

/// Sending end of the unbounded request channel; copies are further senders. When every sender is
/// gone the receiver sees the channel closed.
class EngineRequestSender {
 public:
  explicit EngineRequestSender(std::shared_ptr<detail::RequestState> state);
  EngineRequestSender(const EngineRequestSender& other);
  EngineRequestSender(EngineRequestSender&& other) noexcept;
  EngineRequestSender& operator=(EngineRequestSender other) noexcept;
  ~EngineRequestSender();
  /// Queues a request; never blocks. Hands the request back when the receiver is gone.
  std::expected<void, EngineRequest> send(EngineRequest request) const;

 private:
  void release() noexcept;
  std::shared_ptr<detail::RequestState> state_;
};

/// The only receiving end of the request channel (the engine thread's). Dropping it refuses later
/// sends and drops unread requests, which closes their reply slots.
class EngineRequestReceiver {
 public:
  explicit EngineRequestReceiver(std::shared_ptr<detail::RequestState> state);
  EngineRequestReceiver(EngineRequestReceiver&&) noexcept = default;
  EngineRequestReceiver& operator=(EngineRequestReceiver&&) noexcept = default;
  ~EngineRequestReceiver();
  /// Blocks without deadline for the next request; nothing once every sender is gone and none is left.
  std::optional<EngineRequest> receive();
  /// Like receive() but gives up at `deadline` (nothing, channel not necessarily closed).
  std::optional<EngineRequest> receive_until(std::chrono::steady_clock::time_point deadline);
  /// True once every sender is gone and no request is left. Never blocks for long (takes the channel's lock).
  bool closed() const;

 private:
  std::shared_ptr<detail::RequestState> state_;
};

/// A fresh unbounded request channel with one sender and its receiver.
std::pair<EngineRequestSender, EngineRequestReceiver> make_engine_request_channel();

}  // namespace lumetra
