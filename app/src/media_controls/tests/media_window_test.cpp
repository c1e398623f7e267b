/*
 * Sends the media commands through the program's dispatcher against real GTK windows, so the
 * program's own shell and queue are used in place of the test rig. One test walks through the
 * window's states in order: absent, present but not realised, then shown. It needs a display as
 * well as a session bus and is skipped without either.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "main/app_state.hpp"
#include "main/dispatch_command.hpp"

namespace lumetra {
namespace {

// One program command through the dispatcher, as the page's call arrives, with the main loop running.
CommandReply dispatch(AppState& state, const char* name, const char* arguments) {
  // Written before `done` is set, so the waiting thread sees the complete reply even when the
  // answer comes from another thread.
  std::optional<CommandReply> reply;
  std::atomic<bool> done{false};
  CommandCall call{name, arguments, [&](CommandReply answer) {
                     reply = std::move(answer);
                     done = true;
                     // The loop below may be asleep in a blocking iteration and would not look at
                     // `done` again without this.
                     g_main_context_wakeup(nullptr);
                   }};
  EXPECT_TRUE(dispatch_command(state, call));
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return std::move(*reply);
}

TEST(MediaControlsInTheProgram, TheCommandsBindTheControlsOnlyToARealisedWindowMain) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (scripts/test starts one)";
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (scripts/test starts one)";
  AppState state;
  state.media = std::make_shared<SharedMediaBridge>();
  constexpr const char* on = R"({"enabled":true})";

  auto without_window = dispatch(state, "configure_media_controls", on);
  ASSERT_FALSE(without_window);
  EXPECT_EQ(without_window.error(), "工作台窗口尚未建立");

  // A realised window under another name must not count, so the lookup has to go by the name and
  // not take the first toplevel.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  // The window is named but not yet shown and so has no GdkWindow, which gives a different error
  // from having no window.
  auto unrealised = dispatch(state, "configure_media_controls", on);
  ASSERT_FALSE(unrealised);
  EXPECT_EQ(unrealised.error(), "the window main has no native window yet");

  gtk_widget_show(window);
  EXPECT_EQ(dispatch(state, "configure_media_controls", on).value_or("error"),
            R"({"connected":true,"interface":"MPRIS 系统媒体控制"})");
  EXPECT_EQ(dispatch(state, "update_media_state",
                     R"({"title":"Cue","playing":true,"loaded":true,"position":1,"duration":2})")
                .value_or("error"),
            "null");
  EXPECT_EQ((*state.media->lock())->title, "Cue");
  // Disabled before the windows are destroyed, so no player stays bound when the test ends.
  EXPECT_EQ(dispatch(state, "configure_media_controls", R"({"enabled":false})").value_or("error"),
            R"({"connected":false,"interface":"MPRIS 系统媒体控制"})");
  gtk_widget_destroy(window);
  gtk_widget_destroy(other);
}

}  // namespace
}  // namespace lumetra
