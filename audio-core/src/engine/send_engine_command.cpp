/*
 * Pairs a command with a fresh reply channel, sends both to the engine thread and blocks until an
 * answer or the deadline. The handle overload just guards against missing parts and delegates.
 */
#include "engine/send_engine_command.hpp"

#include <utility>

namespace lumetra {

std::expected<void, std::string> send_engine_command(const EngineRequestSender& requests, SharedOutputStatus& status,
                                                     EngineCommand command) {
  auto [reply_sender, reply_receiver] = make_reply_channel();
  // Raised before the send because the receiver may settle the request before `send` returns;
  // raising it afterwards could let the unsigned count wrap below zero.
  status.pending.fetch_add(1, std::memory_order_acq_rel);
  auto sent = requests.send(EngineCommandRequest{std::move(command), std::move(reply_sender)});
  if (!sent) {
    status.pending.fetch_sub(1, std::memory_order_acq_rel);
    return std::unexpected("sending on a closed channel");
  }
  // Whatever the outcome, `pending` is settled by whoever serves or rejects the request.
  return reply_receiver.wait_until(std::chrono::steady_clock::now() + kEngineReplyTimeout);
}

std::expected<void, std::string> send_engine_command(EngineHandle& engine, EngineCommand command) {
  if (!engine.requests || !engine.statusBlock) return std::unexpected("sending on a closed channel");
  return send_engine_command(*engine.requests, *engine.statusBlock, std::move(command));
}

}  // namespace lumetra
