/*
 * Tests how a command call is looked up in a table, run and answered. The argument tests use
 * bodies that echo what they parsed, so one expected string covers key lookup, types, optional
 * values and error texts. The task tests use bodies that block or throw, and watch through a
 * barrier, promises and a gate which thread answers and when. A reply reaches a test only through
 * the callback stored in the call, so whatever that callback captures by reference has to live
 * until the task has answered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <thread>

#include "json/json_writer.hpp"
#include "main/command_arguments.hpp"
#include "main/dispatch_command.hpp"

namespace lumetra {
namespace {

// Bodies that answer with what they read, so a table can show exactly how the arguments were understood.
CommandReply echo_launch_cue(AppState&, const JsonObject& args) {
  // A read error becomes the error of the reply without any change here, so the error rows of the
  // table test see the text as it was produced.
  auto read = read_launch_cue_arguments(args);
  if (!read) return std::unexpected(read.error());
  // An absent frame prints as "no-frame", which keeps it apart from frame 0. Id 3, cue 7, region 0
  // to 48000 without fades, not looped and playing gives "3 7 [0,48000,0,0] once play no-frame".
  return std::to_string(read->id) + " " + std::to_string(read->cue) + " [" + std::to_string(read->region.start) +
         "," + std::to_string(read->region.end) + "," + std::to_string(read->region.fadeIn) + "," +
         std::to_string(read->region.fadeOut) + "] " + (read->looped ? "looped " : "once ") +
         (read->play ? "play " : "hold ") + (read->frame ? std::to_string(*read->frame) : "no-frame");
}

CommandReply echo_transport(AppState&, const JsonObject& args) {
  auto read = read_transport_arguments(args);
  if (!read) return std::unexpected(read.error());
  JsonWriter value;
  // Written through the JSON writer so that the float's printed form is tested too: the argument 1
  // comes out as "1.0", and an absent or null value as "null".
  if (read->value)
    write_f32(value, *read->value);
  else
    write_null(value);
  return read->action + " " + (read->frame ? std::to_string(*read->frame) : "no-frame") + " " + value.out;
}

// Both entries run inline, which `call` depends on: the answer has to be there when the dispatch
// returns.
const CommandEntry test_table[] = {
    {"launch_cue", CommandMode::inline_body, echo_launch_cue},
    {"transport", CommandMode::inline_body, echo_transport},
};

struct Answer {
  bool handled = false;
  // Empty means the callback did not run, which differs from a reply that holds an error.
  std::optional<CommandReply> reply;
};

// Fit for inline entries only. The callback writes to the local `answer` by reference, so a task
// that answered after this function returned would write to an object that is gone.
Answer call(AppState& state, std::string name, std::string arguments) {
  Answer answer;
  CommandCall command{std::move(name), std::move(arguments), [&](CommandReply reply) { answer.reply = reply; }};
  answer.handled = dispatch_command(state, test_table, command);
  return answer;
}

std::string text_of(const Answer& answer) {
  if (!answer.reply) return "<no answer>";
  // Two layers are opened here: the optional says whether an answer came, the reply inside it
  // whether the command succeeded. The prefix keeps a success text from passing for an error with
  // the same words.
  return *answer.reply ? "ok: " + **answer.reply : "error: " + answer.reply->error();
}

TEST(DispatchCommand, ReadsArgumentsByKeyWithTheTextsOfTheArgumentError) {
  const std::string region = R"("region":{"start":0,"end":48000,"fadeIn":0,"fadeOut":0})";
  // The members stand without the outer braces, so a row can append more of them, such as a frame,
  // before closing the object.
  const std::string good = R"("id":3,"cue":7,)" + region + R"(,"looped":false,"play":true)";
  // Arguments are checked in the order id, cue, region, looped, frame, and the first failure is
  // the one reported: `{"id":-1}` also lacks a cue but names `id`, and the row with a bad cue,
  // region and looped names `cue`. Unknown keys are ignored. 18446744073709551615 is the largest
  // u64, so a detour through a double would change it. The row using `substr` cuts `good` just
  // before `looped` to put the integer 1 there.
  struct Case {
    const char* command;
    std::string arguments;
    std::string answer;
  } cases[] = {
      {"launch_cue", "{" + good + "}", "ok: 3 7 [0,48000,0,0] once play no-frame"},
      {"launch_cue", "{" + good + R"(,"frame":null})", "ok: 3 7 [0,48000,0,0] once play no-frame"},
      {"launch_cue", "{" + good + R"(,"frame":1200,"color":"x","extra":[1,2]})", "ok: 3 7 [0,48000,0,0] once play 1200"},
      {"launch_cue", R"({"id":18446744073709551615,"cue":0,"region":[5,10,1,2],"looped":true,"play":false})",
       "ok: 18446744073709551615 0 [5,10,1,2] looped hold no-frame"},
      {"launch_cue", "{}",
       "error: invalid args `id` for command `launch_cue`: command launch_cue missing required key id"},
      {"launch_cue", R"({"id":3.0})",
       "error: invalid args `id` for command `launch_cue`: invalid type: floating point `3.0`, expected u64"},
      {"launch_cue", R"({"id":-1})",
       "error: invalid args `id` for command `launch_cue`: invalid value: integer `-1`, expected u64"},
      {"launch_cue", R"({"id":1e3})",
       "error: invalid args `id` for command `launch_cue`: invalid type: floating point `1000.0`, expected u64"},
      {"launch_cue", R"({"id":"3"})",
       "error: invalid args `id` for command `launch_cue`: invalid type: string \"3\", expected u64"},
      {"launch_cue", R"({"id":3,"cue":"x","region":7,"looped":1})",
       "error: invalid args `cue` for command `launch_cue`: invalid type: string \"x\", expected u64"},
      {"launch_cue", R"({"id":3,"cue":7,"region":[0,10,0]})",
       "error: invalid args `region` for command `launch_cue`: invalid length 3, expected struct Region with 4 "
       "elements"},
      {"launch_cue", R"({"id":3,"cue":7,"region":{"end":10,"fadeIn":0}})",
       "error: invalid args `region` for command `launch_cue`: missing field `start`"},
      {"launch_cue", "{" + good.substr(0, good.find(R"(,"looped")")) + R"(,"looped":1,"play":true})",
       "error: invalid args `looped` for command `launch_cue`: invalid type: integer `1`, expected a boolean"},
      {"launch_cue", "{" + good + R"(,"frame":-5})",
       "error: invalid args `frame` for command `launch_cue`: invalid value: integer `-5`, expected u64"},
      {"transport", R"({"action":"stop"})", "ok: stop no-frame null"},
      {"transport", R"({"action":"gain","value":0.5,"frame":null})", "ok: gain no-frame 0.5"},
      {"transport", R"({"action":"gain","value":1})", "ok: gain no-frame 1.0"},
      {"transport", R"({"action":"seek","frame":480})", "ok: seek 480 null"},
      {"transport", R"({"action":"gain","value":"2"})",
       "error: invalid args `value` for command `transport`: invalid type: string \"2\", expected f32"},
      {"transport", R"({"action":7})",
       "error: invalid args `action` for command `transport`: invalid type: integer `7`, expected a string"},
      {"transport", "[1,2]",
       "error: invalid args `arguments` for command `transport`: invalid type: sequence, expected a map"},
  };
  AppState state;
  for (const Case& c : cases) {
    Answer answer = call(state, c.command, c.arguments);
    // A refused argument still counts as handled: this flag says that the name was found, and the
    // failure travels in the reply.
    EXPECT_TRUE(answer.handled) << c.arguments;
    EXPECT_EQ(text_of(answer), c.answer) << c.command << " " << c.arguments;
  }
}

TEST(DispatchCommand, LeavesNamesOutsideItsTableUnanswered) {
  AppState state;
  // Names must match exactly, in case and in length. The empty object is a useful probe: had
  // "launch_cue " matched, the missing id would have produced an error reply and failed the checks
  // below.
  for (const char* name : {"Launch_cue", "launch_cue ", "LAUNCH_CUE", "no_such_command", ""}) {
    Answer answer = call(state, name, "{}");
    EXPECT_FALSE(answer.handled) << name;
    EXPECT_FALSE(answer.reply.has_value()) << name;
  }
}

TEST(DispatchCommand, StartsEveryTaskAtOnceWithoutWaitingForTheOthers) {
  // Both bodies meet at a barrier: they finish only if the second started while the first was still running.
  std::barrier meeting(2);
  // Run inline, the first dispatch would itself block in `arrive_and_wait` and the second would
  // not be reached.
  const CommandEntry table[] = {{"import_audio", CommandMode::task, [&](AppState&, const JsonObject&) -> CommandReply {
                                   meeting.arrive_and_wait();
                                   return "null";
                                 }}};
  AppState state;
  std::promise<std::thread::id> first_done, second_done;
  // Each answer stores the id of the thread that runs the callback. A promise takes one value
  // only, so a second answer would make `set_value` throw.
  auto answer_on = [](std::promise<std::thread::id>& done) {
    return [&done](CommandReply) { done.set_value(std::this_thread::get_id()); };
  };
  CommandCall first{"import_audio", "{}", answer_on(first_done)};
  CommandCall second{"import_audio", "{}", answer_on(second_done)};
  EXPECT_TRUE(dispatch_command(state, table, first));
  EXPECT_TRUE(dispatch_command(state, table, second));
  auto first_thread = first_done.get_future();
  auto second_thread = second_done.get_future();
  // The deadline turns a task stuck at the barrier into a failed assertion here; without it `get`
  // would block with no limit.
  ASSERT_EQ(first_thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(second_thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Both answers have to arrive on a thread other than the one that dispatched them.
  EXPECT_NE(first_thread.get(), std::this_thread::get_id());
  EXPECT_NE(second_thread.get(), std::this_thread::get_id());
}

TEST(DispatchCommand, ABodyThatFailsAbnormallyStillAnswersOnce) {
  // The body throws instead of returning an error, so the expected text has to be put together
  // outside it: "command ", the entry's name, " failed: " and the exception's `what()`.
  const CommandEntry table[] = {{"read_show", CommandMode::task, [](AppState&, const JsonObject&) -> CommandReply {
                                   throw std::runtime_error("disk on fire");
                                 }}};
  AppState state;
  std::promise<CommandReply> done;
  CommandCall command{"read_show", "{}", [&](CommandReply reply) { done.set_value(reply); }};
  ASSERT_TRUE(dispatch_command(state, table, command));
  // Taking the future after the dispatch loses nothing, because the promise keeps its value even
  // if the task has already answered.
  auto reply = done.get_future();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reply.get(), CommandReply(std::unexpected(std::string("command read_show failed: disk on fire"))));
}

// The exit waits on `saves`: a save must count from its dispatch until its body has ended, a failed one too,
// and no other task may count.
TEST(DispatchCommand, ASaveCountsAsUnfinishedFromItsDispatchUntilItsBodyEnds) {
  std::promise<void> go_on;
  // Both bodies hold a copy of the shared future, so a single `set_value` releases them both,
  // whether they are already waiting or arrive later.
  std::shared_future<void> gate = go_on.get_future().share();
  const CommandEntry table[] = {
      {"write_show", CommandMode::task, [gate](AppState&, const JsonObject&) -> CommandReply {
         gate.wait();
         // Ends the save by an exception, the harder case for the count. Besides its name and
         // body, the `true` that follows is what sets this entry apart from `device_inventory`.
         throw std::runtime_error("disk full");
       }, true},
      {"device_inventory", CommandMode::task, [gate](AppState&, const JsonObject&) -> CommandReply {
         gate.wait();
         return "null";
       }}};
  AppState state;
  std::promise<void> inventory_answered;
  CommandCall inventory{"device_inventory", "{}", [&](CommandReply) { inventory_answered.set_value(); }};
  ASSERT_TRUE(dispatch_command(state, table, inventory));
  // The gate is still shut, so the inventory cannot have finished; a wait of zero length that
  // succeeds shows it was not counted.
  EXPECT_TRUE(state.saves.wait_until_done(std::chrono::milliseconds(0)));

  // Atomic because the callback sets it on the task's thread while the test reads it on its own.
  std::atomic<bool> answered = false;
  CommandCall save{"write_show", "{}", [&](CommandReply) { answered = true; }};
  ASSERT_TRUE(dispatch_command(state, table, save));
  // The save is held at the gate, so this wait has to run out. It also has to be counted by the
  // time the dispatch returns, or a wait begun before its thread got going would succeed.
  EXPECT_FALSE(state.saves.wait_until_done(std::chrono::milliseconds(50)));
  go_on.set_value();
  EXPECT_TRUE(state.saves.wait_until_done(std::chrono::seconds(10)));
  // Read with no further waiting, so the answer has to be delivered before the save stops
  // counting.
  EXPECT_TRUE(answered);
  // `saves` does not cover the inventory, so it is awaited separately, before the promise its
  // callback refers to goes out of scope.
  EXPECT_EQ(inventory_answered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace lumetra
