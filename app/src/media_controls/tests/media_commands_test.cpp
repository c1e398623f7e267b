/*
 * Drives the media commands, the main-thread queue and the key forwarding without a session bus,
 * so no case here ends with bound controls. Arguments that must be refused early go through a
 * `CountingShell`, which counts queued jobs and runs none. Cases that need their job to run use
 * `MediaRig`, where the command waits on a worker thread while the test's thread runs the main
 * loop that serves the queue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "media_controls/media_jobs.hpp"
#include "media_rig.hpp"

namespace lumetra {
namespace {

// Builds arguments that are already parsed, because JSON text has no way to write the NaN and
// infinity that some cases need.
JsonObject media_state(std::string title, double position, double duration, bool playing = true, bool loaded = true) {
  // Members in ascending key order, as the reader keeps them.
  return JsonObject{{"duration", {duration}},
                    {"loaded", {loaded}},
                    {"playing", {playing}},
                    {"position", {position}},
                    {"title", {std::move(title)}}};
}

// The character takes three bytes in UTF-8, so 683 of them make 2049 bytes, one more than a title
// may have.
std::string three_byte_characters(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "序";
  return text;
}

// A shell that counts what it is asked to run and runs nothing.
struct CountingShell {
  int queued = 0;
  // The returned shell keeps a pointer to this object, which must therefore outlive it.
  MediaShell shell() {
    // Reports success but destroys the job on return. A command that did queue one would be
    // answered through its broken promise instead of hanging, and the count would give it away.
    return MediaShell{.run_on_main_thread = [this](MainThreadJob) -> std::expected<void, std::string> {
                        ++queued;
                        return {};
                      },
                      .find_main_window = {},
                      .emit = {}};
  }
};

TEST(MediaStateCommand, OutOfBoundsStatesAreRefusedWithoutATripToTheMainThread) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The cases just past a bound use values that a double can still tell from the bound:
  // 31622400.000001 does not round to 31622400, and -1e-300 is below zero where -0.0 is not.
  struct Case {
    const char* what;
    JsonObject args;
  } cases[] = {
      {"position above 366 days", media_state("a", 31622400.000001, 1)},
      {"duration above 366 days", media_state("a", 1, 31622400.000001)},
      {"negative position", media_state("a", -1e-300, 1)},
      {"negative duration", media_state("a", 1, -0.5)},
      {"NaN position", media_state("a", nan, 1)},
      {"NaN duration", media_state("a", 1, nan)},
      {"infinite position", media_state("a", infinity, 1)},
      {"negative infinite duration", media_state("a", 1, -infinity)},
      {"title of 2049 bytes", media_state(std::string(2049, 'x'), 0, 0)},
      {"title of 683 three-byte characters", media_state(three_byte_characters(683), 0, 0)},
  };
  AppState state;
  state.media = std::make_shared<SharedMediaBridge>();
  CountingShell counting;
  for (const Case& c : cases) {
    // Called on the test's own thread with no loop running, which works because a refusal waits
    // for nothing.
    auto reply = update_media_state(state, counting.shell(), c.args);
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error(), "媒体状态无效") << c.what;
  }
  EXPECT_EQ(counting.queued, 0);
}

TEST(MediaStateCommand, BoundaryStatesAreAcceptedAndRepliedNullWhileDisconnected) {
  struct Case {
    const char* what;
    JsonObject args;
  } cases[] = {
      {"366 days exactly", media_state("a", 31622400, 31622400)},
      {"negative zero", media_state("a", -0.0, -0.0)},
      {"empty title", media_state("", 0, 0)},
      {"title of 2048 bytes", media_state(std::string(2048, 'x'), 0, 0)},
      {"playing but not loaded", media_state("a", 3, 4, true, false)},
  };
  MediaRig rig;
  for (const Case& c : cases) {
    // An accepted state waits for a main-thread job, so calling the command directly here would
    // block the very thread that has to run that job.
    auto reply = on_worker_while_looping([&] { return update_media_state(rig.state, rig.shell(), c.args); });
    ASSERT_TRUE(reply) << c.what << ": " << reply.error();
    EXPECT_EQ(*reply, "null") << c.what;
  }
  // Nothing is remembered while no controls are bound.
  EXPECT_EQ((*rig.state.media->lock())->title, "");
}

TEST(MediaControlsCommand, ANonBooleanSwitchIsAnArgumentErrorAndQueuesNothing) {
  AppState state;
  state.media = std::make_shared<SharedMediaBridge>();
  CountingShell counting;
  // A number, a string and a missing member: none of them is converted to a boolean or replaced by
  // a default.
  for (const char* json : {R"({"enabled":1})", R"({"enabled":"true"})", "{}"}) {
    auto reply = configure_media_controls(state, counting.shell(), MediaRig::args(json));
    ASSERT_FALSE(reply) << json;
    EXPECT_NE(reply.error().find("enabled"), std::string::npos) << reply.error();
  }
  EXPECT_EQ(counting.queued, 0);
}

TEST(MediaControlsCommand, DisablingWhileDisconnectedRepliesNotConnected) {
  MediaRig rig;
  (*rig.state.media->lock())->title = "left over";
  // The title planted without any controls shows that disabling clears the remembered title even
  // when nothing was bound.
  auto reply = rig.configure(false);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, R"({"connected":false,"interface":"MPRIS 系统媒体控制"})");
  EXPECT_EQ((*rig.state.media->lock())->title, "");
}

TEST(MediaControlsCommand, EnablingWithoutTheWindowIsRefused) {
  MediaRig rig;
  // Makes the rig's lookup answer nullopt, the case of no window at all, which has its own text
  // apart from a window that is not realised.
  rig.has_window = false;
  auto reply = rig.configure(true);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "工作台窗口尚未建立");
  EXPECT_FALSE((*rig.state.media->lock())->controls);
}

TEST(MediaCommands, ABrokenBridgeLockRefusesBothCommandsForTheRestOfTheRun) {
  MediaRig rig;
  try {
    // The guard is destroyed while the exception unwinds, and that is what marks the lock as
    // broken; leaving the scope normally would not.
    auto guard = rig.state.media->lock();
    throw std::runtime_error("a job failed inside");
  } catch (const std::runtime_error&) {
  }
  // The second round shows that a refusal does not clear the mark.
  for (int round = 0; round < 2; ++round) {
    auto configured = rig.configure(true);
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error(), "poisoned lock: another task failed inside");
    auto updated = rig.update(R"({"title":"a","playing":true,"loaded":true,"position":1,"duration":2})");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), "poisoned lock: another task failed inside");
  }
}

TEST(MediaCommands, AJobThatCannotBeQueuedOrIsDroppedUnrunIsAnsweredWithItsText) {
  MediaRig rig;
  // With the queue closed, `run` itself fails and the command passes on its text without waiting
  // for a reply.
  rig.queue.close();
  auto refused = rig.configure(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the event loop has ended and takes no more work");

  // This shell accepts the job and drops it. The promise inside dies without a value, which
  // reaches the caller as the closed-channel text, so no loop or worker is needed.
  MediaShell dropping{.run_on_main_thread = [](MainThreadJob) -> std::expected<void, std::string> { return {}; },
                      .find_main_window = {},
                      .emit = {}};
  auto configured = configure_media_controls(rig.state, dropping, MediaRig::args(R"({"enabled":true})"));
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error(), "receiving on a closed channel");
  auto updated = update_media_state(rig.state, dropping, media_state("a", 0, 0));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "receiving on a closed channel");
}

TEST(MainThreadQueue, RunsJobsInQueueOrderOnTheLoopAndDropsTheRestWhenClosed) {
  MainThreadQueue queue;
  std::vector<int> order;
  // The thread is joined before the loop runs, so the empty `order` below proves that `run` only
  // queues, and the later contents prove the order.
  std::thread([&] {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.run([&order, i] { order.push_back(i); }));
  }).join();
  EXPECT_TRUE(order.empty());
  // A non-blocking iteration returns false when it had nothing to dispatch, so this drains the
  // loop and stops.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  std::promise<int> never;
  auto waiting = never.get_future();
  // The promise can only be moved, so the job must be held without copying; `mutable` lets the
  // lambda set the value.
  std::thread([&] { ASSERT_TRUE(queue.run([promise = std::move(never)]() mutable { promise.set_value(1); })); }).join();
  queue.close();
  // Closing destroys the queued job and its promise, so `get` throws at once instead of waiting
  // forever.
  EXPECT_THROW(waiting.get(), std::future_error);
  // Runs the loop once more after the close, so that a wake-up still pending there would meet the
  // emptied queue inside this test.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(ForwardMediaKey, EachButtonEmitsItsControllerKeyAndSeeksEmitNothing) {
  // A null `event` stands for a button that must emit nothing.
  struct Case {
    MprisButton button;
    const char* event;
  } cases[] = {
      {MprisButton::play, R"(vqk-controller-key "MediaPlay")"},
      {MprisButton::pause, R"(vqk-controller-key "MediaPause")"},
      {MprisButton::play_pause, R"(vqk-controller-key "MediaPlayPause")"},
      {MprisButton::next, R"(vqk-controller-key "MediaTrackNext")"},
      {MprisButton::previous, R"(vqk-controller-key "MediaTrackPrevious")"},
      {MprisButton::stop, R"(vqk-controller-key "MediaStop")"},
      {MprisButton::seek, nullptr},
      {MprisButton::set_position, nullptr},
  };
  MediaRig rig;
  for (const Case& c : cases) {
    // Needs no loop: the rig's `emit` stores the event during the call, and `take_events` empties
    // the list so that each button is judged alone.
    forward_media_key(rig.shell(), c.button);
    auto events = rig.take_events();
    if (c.event) {
      EXPECT_EQ(events, std::vector<std::string>{c.event});
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

}  // namespace
}  // namespace lumetra
