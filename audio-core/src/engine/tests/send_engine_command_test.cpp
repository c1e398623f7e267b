/*
 * Exercises command sending against a hand-driven receiver instead of a real engine, so a test can
 * answer a request, close the channel or leave the sender waiting. The tests watch the text that
 * comes back and the value of `pending`, which the sender lowers itself only when the send fails.
 * Engine threads borrow the test's locals by reference and are joined before those go out of
 * scope.
 */
#include "engine/send_engine_command.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace lumetra {
namespace {

EngineCommand play() { return EngineCommand{.kind = EngineCommandKind::Play}; }

// A minimal engine side: replies to each command with `answer`, settling `pending` as the engine would.
void serve_one(EngineRequestReceiver& receiver, SharedOutputStatus& status, EngineReply answer) {
  auto request = receiver.receive();
  ASSERT_TRUE(request);
  auto& command = std::get<EngineCommandRequest>(*request);
  // Lowered before the reply, so the count is already settled when the sender wakes.
  status.pending.fetch_sub(1);
  command.reply.send(std::move(answer));
}

TEST(SendEngineCommand, PassesTheEngineRepliesThroughUnchanged) {
  const EngineReply answers[] = {EngineReply{}, std::unexpected(std::string("Gain outside 0..1")),
                                 std::unexpected(std::string("Audio command queue is full"))};
  for (const EngineReply& answer : answers) {
    auto [sender, receiver] = make_engine_request_channel();
    SharedOutputStatus status;
    // `mutable` lets the closure pass its own receiver as a non-const reference; `answer` is
    // copied into the by-value parameter, leaving the original for the comparison.
    std::thread engine([&, r = std::move(receiver)]() mutable { serve_one(r, status, answer); });
    EXPECT_EQ(send_engine_command(sender, status, play()), answer);
    engine.join();
    EXPECT_EQ(status.pending.load(), 0u);
  }
}

TEST(SendEngineCommand, PendingCountsTheRequestInFlight) {
  auto [sender, receiver] = make_engine_request_channel();
  SharedOutputStatus status;
  std::thread engine([&] {
    auto request = receiver.receive();
    // Exactly 1 is a stable reading: after a successful send the sender leaves the count alone,
    // and this thread has not yet settled it.
    EXPECT_EQ(status.pending.load(), 1u) << "raised before the send";
    status.pending.fetch_sub(1);
    std::get<EngineCommandRequest>(*request).reply.send({});
  });
  EXPECT_TRUE(send_engine_command(sender, status, play()));
  engine.join();
  EXPECT_EQ(status.pending.load(), 0u);
}

TEST(SendEngineCommand, AClosedChannelRestoresPendingAndReleasesTheSource) {
  auto [sender, receiver] = make_engine_request_channel();
  { auto gone = std::move(receiver); }
  SharedOutputStatus status;
  auto source = std::make_shared<const DecodedSource>(DecodedSource{SampleStore(SampleStore::Memory(2)), 48000, 1});
  // Holds a second reference that is moved into the call; the final count of 1 shows the failed
  // send kept none.
  EngineCommand load{.kind = EngineCommandKind::Load, .source = source};
  EXPECT_EQ(send_engine_command(sender, status, std::move(load)),
            std::unexpected(std::string("sending on a closed channel")));
  EXPECT_EQ(status.pending.load(), 0u);
  EXPECT_EQ(source.use_count(), 1);
}

TEST(SendEngineCommand, AnUnreadRequestDroppedByTheEngineSaysSo) {
  auto [sender, receiver] = make_engine_request_channel();
  SharedOutputStatus status;
  std::thread engine([&, r = std::move(receiver)]() mutable {
    while (status.pending.load() == 0) std::this_thread::yield();
    auto dropped = std::move(r);  // the engine ends with the request unread
  });
  EXPECT_EQ(send_engine_command(sender, status, play()),
            std::unexpected(std::string("channel is empty and sending half is closed")));
  engine.join();
  EXPECT_EQ(status.pending.load(), 1u) << "nobody settled it";
}

TEST(SendEngineCommand, GivesUpAfterTwoSecondsAndLeavesPendingRaised) {
  auto [sender, receiver] = make_engine_request_channel();
  SharedOutputStatus status;
  const auto begin = std::chrono::steady_clock::now();
  // Nobody serves the channel, yet the receiver stays alive, so the send succeeds and only the
  // deadline ends the wait.
  EXPECT_EQ(send_engine_command(sender, status, play()), std::unexpected(std::string("timed out waiting on channel")));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, kEngineReplyTimeout);
  EXPECT_EQ(status.pending.load(), 1u);
  // The late request is still there to serve.
  auto late = receiver.receive_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(late);
  // The sender has returned and destroyed its reply receiver, so this answer has no reader.
  std::get<EngineCommandRequest>(*late).reply.send({});
}

TEST(EngineRequestChannel, ClosesWhenTheLastSenderGoes) {
  auto [sender, receiver] = make_engine_request_channel();
  // A copy is a second sender, so the channel stays open after the first goes and closes only when
  // both are gone.
  auto second = sender;
  ASSERT_TRUE(second.send(EngineShutdown{}));
  { auto a = std::move(sender); }
  { auto b = std::move(second); }
  auto first = receiver.receive();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<EngineShutdown>(*first)) << "requests sent before closing are still read";
  EXPECT_FALSE(receiver.receive());
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

TEST(SendEngineCommand, AStoppedHandleRefusesWithTheClosedChannelText) {
  // A default handle fails the overload's own check, so no request is built and no count changes.
  EngineHandle stopped;
  EXPECT_EQ(send_engine_command(stopped, EngineCommand{.kind = EngineCommandKind::Stop}),
            std::unexpected(std::string("sending on a closed channel")));
}

}  // namespace
}  // namespace lumetra
