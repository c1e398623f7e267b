/*
 * Binds the real player to a session bus and reads it back from outside, through the gdbus and
 * playerctl programs. Each tool runs on a worker thread while the test's thread runs the main
 * loop, since the player answers from that loop. The fixture skips its tests when there is no
 * session bus and disables the controls after each one. The last test starts and kills a bus of
 * its own in a child process, so the shared one is left alone.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media_controls/release_media_controls.hpp"
#include "media_rig.hpp"

namespace lumetra {
namespace {

// Runs an outside tool while the main loop serves our player; its standard output without the last newline.
std::string run_tool(std::vector<std::string> argv) {
  // Waiting for the tool on the main thread would stop the loop that has to answer it, and both
  // would wait for each other.
  return on_worker_while_looping([&] {
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    // `g_spawn_sync` finds the end of the arguments by this null; the pointers before it refer to
    // the strings in `argv`, which stay unchanged during the call.
    args.push_back(nullptr);
    char* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    std::string text;
    // The exit status is not examined: a tool that starts but fails gives back whatever it wrote
    // to standard output, which then fails the caller's comparison.
    if (!g_spawn_sync(nullptr, args.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, &out, nullptr, &status, &error)) {
      text = std::string("spawn failed: ") + error->message;
      g_error_free(error);
      return text;
    }
    text = out ? out : "";
    g_free(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  });
}

// playerctl selects a player by its bus name without the common MPRIS prefix.
std::string player() { return MprisPlayer::bus_name().substr(std::string("org.mpris.MediaPlayer2.").size()); }

std::string playerctl(std::vector<std::string> args) {
  std::vector<std::string> argv{"playerctl", "-p", player()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv);
}

// gdbus prints the reply as a tuple holding a variant, which is why a string comes back as
// `(<'text'>,)` and a position as `(<int64 n>,)`.
std::string player_property(const char* interface, const char* name) {
  return run_tool({"gdbus", "call", "--session", "--dest", MprisPlayer::bus_name(), "--object-path",
                   "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get", interface, name});
}

// Asks the bus itself and not the player, so there is a clear answer when the name has no owner.
bool on_bus() {
  return run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                   MprisPlayer::bus_name()}) == "(true,)";
}

// A field the player does not offer prints as nothing, and the length is in microseconds: `VQK
// LUMETRA||0` is a title, no artist and length 0.
std::string track() { return playerctl({"metadata", "--format", "{{title}}|{{artist}}|{{mpris:length}}"}); }

constexpr const char* connected = R"({"connected":true,"interface":"MPRIS 系统媒体控制"})";
constexpr const char* disconnected = R"({"connected":false,"interface":"MPRIS 系统媒体控制"})";

class MediaControlsOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (scripts/test starts one)";
  }
  // GoogleTest calls this after a skipped or failed test too; disabling when nothing is bound is
  // an ordinary call that answers not connected.
  void TearDown() override { (void)rig.configure(false); }
  MediaRig rig;
};

TEST_F(MediaControlsOnTheBus, TheReportedCueIsWhatGdbusAndPlayerctlReadBack) {
  // `value_or` turns a failed command into a text that cannot equal the expected one.
  ASSERT_EQ(rig.configure(true).value_or("error"), connected);
  EXPECT_EQ(player_property("org.mpris.MediaPlayer2", "Identity"), "(<'VQK LUMETRA'>,)");
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  // What a freshly bound player shows before the first report: the product's name as title and no
  // artist.
  EXPECT_EQ(track(), "VQK LUMETRA||0");

  ASSERT_EQ(rig.update(R"({"title":"序曲 Intro","playing":true,"loaded":true,"position":12.5,"duration":90})")
                .value_or("error"),
            "null");
  // 90 s become 90 × 1,000,000 = 90000000 µs, and the artist appears together with the cue's
  // title.
  EXPECT_EQ(track(), "序曲 Intro|VQK LUMETRA|90000000");
  EXPECT_EQ(playerctl({"status"}), "Playing");
  EXPECT_EQ(player_property("org.mpris.MediaPlayer2.Player", "Position"), "(<int64 12500000>,)");

  // The same title with a new length sends the playback alone; not loaded shows stopped at 0.
  ASSERT_TRUE(rig.update(R"({"title":"序曲 Intro","playing":true,"loaded":false,"position":30,"duration":120})"));
  // The reported 120 s would read 120000000; the old length stays because the title did not
  // change.
  EXPECT_EQ(track(), "序曲 Intro|VQK LUMETRA|90000000");
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  EXPECT_EQ(player_property("org.mpris.MediaPlayer2.Player", "Position"), "(<int64 0>,)");

  ASSERT_TRUE(rig.update(R"({"title":"Finale","playing":false,"loaded":true,"position":1.25,"duration":60.5})"));
  // A changed title sends the metadata again, now with 60.5 s as 60500000 µs; loaded but not
  // playing reads as paused.
  EXPECT_EQ(track(), "Finale|VQK LUMETRA|60500000");
  EXPECT_EQ(playerctl({"status"}), "Paused");
  EXPECT_EQ((*rig.state.media->lock())->title, "Finale");
}

TEST_F(MediaControlsOnTheBus, EnablingTwiceKeepsTheOnePlayerAndItsDisplay) {
  ASSERT_EQ(rig.configure(true).value_or("error"), connected);
  ASSERT_TRUE(rig.update(R"({"title":"Cue 1","playing":true,"loaded":true,"position":1,"duration":5})"));
  EXPECT_EQ(rig.configure(true).value_or("error"), connected);
  // Binding again from scratch would have brought back the product title, so the cue still on
  // display shows that the first player was kept.
  EXPECT_EQ(track(), "Cue 1|VQK LUMETRA|5000000");
}

TEST_F(MediaControlsOnTheBus, ButtonsReachThePageAsControllerKeysAndSeeksDoNot) {
  ASSERT_EQ(rig.configure(true).value_or("error"), connected);
  // Each tool has finished before the next one starts, which fixes the order of the events
  // compared below.
  for (const char* command : {"play-pause", "next", "previous", "stop", "play", "pause"}) playerctl({command});
  playerctl({"position", "5"});
  playerctl({"position", "5+"});
  // Seek takes an offset in microseconds, here 5 s. Calling it directly does not depend on what
  // playerctl chooses to send for its position commands.
  run_tool({"gdbus", "call", "--session", "--dest", MprisPlayer::bus_name(), "--object-path",
            "/org/mpris/MediaPlayer2", "--method", "org.mpris.MediaPlayer2.Player.Seek", "5000000"});
  // Comparing the whole list also proves that the three position requests added nothing after the
  // six keys.
  EXPECT_EQ(rig.take_events(), (std::vector<std::string>{
                                   R"(vqk-controller-key "MediaPlayPause")",
                                   R"(vqk-controller-key "MediaTrackNext")",
                                   R"(vqk-controller-key "MediaTrackPrevious")",
                                   R"(vqk-controller-key "MediaStop")",
                                   R"(vqk-controller-key "MediaPlay")",
                                   R"(vqk-controller-key "MediaPause")",
                               }));
}

TEST_F(MediaControlsOnTheBus, DisablingTakesThePlayerOffTheBusAndTheNextEnableStartsAfresh) {
  ASSERT_EQ(rig.configure(true).value_or("error"), connected);
  ASSERT_TRUE(rig.update(R"({"title":"Cue 1","playing":true,"loaded":true,"position":1,"duration":5})"));
  EXPECT_TRUE(on_bus());

  EXPECT_EQ(rig.configure(false).value_or("error"), disconnected);
  EXPECT_FALSE(on_bus());
  EXPECT_EQ((*rig.state.media->lock())->title, "");
  // A state while disconnected is discarded: nothing is shown or remembered.
  EXPECT_EQ(rig.update(R"({"title":"Cue 2","playing":true,"loaded":true,"position":1,"duration":5})").value_or("error"),
            "null");
  EXPECT_FALSE(on_bus());

  // An empty title right after enabling sends no metadata: the product title stays, with no artist.
  ASSERT_EQ(rig.configure(true).value_or("error"), connected);
  ASSERT_TRUE(rig.update(R"({"title":"","playing":true,"loaded":true,"position":2,"duration":9})"));
  EXPECT_EQ(track(), "VQK LUMETRA||0");
  // The playback part of the report still gets through although the metadata was held back.
  EXPECT_EQ(playerctl({"status"}), "Playing");
}

TEST_F(MediaControlsOnTheBus, TheExitReleasesTheControlsAndOtherRunEventsDoNot) {
  ASSERT_EQ(rig.configure(true).value_or("error"), connected);
  release_media_controls(rig.state, RunEvent::ready);
  EXPECT_TRUE(on_bus());
  // This closes the program's own main-thread queue, not `rig.queue`, so the fixture can still
  // send its last command through the rig.
  release_media_controls(rig.state, RunEvent::exit);
  EXPECT_FALSE(on_bus());
  EXPECT_FALSE((*rig.state.media->lock())->controls);
}

// On a private bus of its own: binds the controls, kills the bus, serves the main loop a while and ends
// with 0; 2 or 3 when it could not get that far.
[[noreturn]] void outlive_the_session_bus() {
  // With `--fork` the started process prints both lines and ends while the bus goes on in the
  // background, so `pclose` does not wait for the bus.
  FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  char address[512] = {};
  char pid[32] = {};
  if (!daemon || !fgets(address, sizeof address, daemon) || !fgets(pid, sizeof pid, daemon)) std::_Exit(2);
  pclose(daemon);
  // `fgets` keeps the line's newline, which must not become part of the address.
  address[std::strcspn(address, "\n")] = '\0';
  // Has to be set before the rig binds, because the session bus is looked up through this
  // variable.
  setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
  MediaRig rig;
  if (rig.configure(true).value_or("error") != connected) std::_Exit(3);
  // `atoi` stops at the newline after the number. SIGKILL leaves the bus no chance to say goodbye
  // to its clients.
  kill(std::atoi(pid), SIGKILL);
  // 1.5 s in microseconds. A connection from `g_bus_get` by default ends the process with SIGTERM
  // when its bus closes, and the loop needs time to notice the closing for that to show.
  const gint64 until = g_get_monotonic_time() + 1'500'000;
  while (g_get_monotonic_time() < until) {
    // Does not block, so the deadline is checked about every 10 ms even when no event arrives.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10'000);
  }
  // Ends at once without running the rig's destructor, so the exit code speaks only for the time
  // spent in the loop.
  std::_Exit(0);
}

// The session bus can end under a running program (a desktop session restarting its bus); the player goes
// with it, the program stays.
TEST(MediaControlsBusLoss, TheProgramOutlivesTheSessionBus) {
  // This style starts the test program anew for the child instead of only forking, so the child
  // does not inherit locks held by GLib's threads. The changed bus address stays in the child as
  // well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(outlive_the_session_bus(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumetra
