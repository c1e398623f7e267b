// Files dragged from another window onto the view, with real pointer events on the virtual display: the page
// hears enter, over and then drop with the paths, or leave when the drag goes away again.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/app_configuration.hpp"
#include "shell/main_window.hpp"

// After everything else: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace lumetra {
namespace {

// Polls without blocking, so the deadline is noticed even when no event arrives. Running out of
// time is not reported; the expectation after the call shows it.
template <class Done>
void spin_until(Done done, int seconds = 10) {
  gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
}

// Waits while still serving events. The drag's source and its target both live in this thread, so
// a plain sleep would stall the drag itself.
void spin_for(int milliseconds) {
  gint64 until = g_get_monotonic_time() + milliseconds * 1000;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
}

// Answers the drop's request for data. The "%20" must reach the page as a space, and the last
// entry has no extension, like a folder. The list ends with a null pointer, as GTK expects.
void offer_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///music/a.wav", "file:///music/b%20c.wav", "file:///music/set", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// A link to one of the page's own files, as a note or another program offers it: no file list among its forms.
void offer_link(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const char link[] = "lumetra://localhost/brand/vqk-app-icon.svg";
  // The same bytes answer whichever of the three offered forms is asked for. 8 is the number of
  // bits in a unit, and the length leaves out the terminating zero.
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(link),
                         sizeof link - 1);
}

// Sets up three top-level windows that do not overlap: the view at x 0 to 600, y 0 to 400; the
// file source at x 800 to 1000, y 0 to 200; the link source below that, at y 300 to 500. The tests
// steer the pointer by these screen coordinates, so moving or resizing a window here means
// changing the numbers there.
class DragOntoTheView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer is driven through the XTest extension, which needs an X11 display; any other GDK
    // backend is skipped.
    if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_X11_DISPLAY(gdk_display_get_default()))
      GTEST_SKIP() << "needs the X virtual display";
    char name[] = "/tmp/native-drop-test-XXXXXX";
    folder_ = mkdtemp(name);
    config_ = build_app_configuration().value();
    ShellOptions options{.data_folder = folder_ / "data", .cache_folder = folder_ / "cache", .automation = false};
    view_ = create_main_view(config_, options, [](CommandCall&) { return false; });

    target_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(target_), 600, 400);
    gtk_container_add(GTK_CONTAINER(target_), GTK_WIDGET(view_));
    gtk_window_move(GTK_WINDOW(target_), 0, 0);
    gtk_widget_show_all(target_);

    source_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(source_), 200, 200);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source_), box);
    // The source starts with no forms at all; the next call adds the URI list, which is then the
    // only one it offers.
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_files), nullptr);
    gtk_window_move(GTK_WINDOW(source_), 800, 0);
    gtk_widget_show_all(source_);

    link_source_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(link_source_), 200, 200);
    GtkWidget* link_box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(link_source_), link_box);
    // These forms carry a link as text or in browser formats. Without a URI list the view has no
    // files to find in the drag.
    const GtkTargetEntry link_forms[] = {{const_cast<gchar*>("_NETSCAPE_URL"), 0, 0},
                                         {const_cast<gchar*>("text/x-moz-url"), 0, 1},
                                         {const_cast<gchar*>("text/plain"), 0, 2}};
    gtk_drag_source_set(link_box, GDK_BUTTON1_MASK, link_forms, G_N_ELEMENTS(link_forms),
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(link_box, "drag-data-get", G_CALLBACK(offer_link), nullptr);
    gtk_window_move(GTK_WINDOW(link_source_), 800, 300);
    gtk_widget_show_all(link_source_);

    bool loaded = false;
    gulong handler = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event,
                                                                           gpointer done) {
                                        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                      }),
                                      &loaded);
    webkit_web_view_load_uri(view_, "lumetra://localhost/");
    spin_until([&] { return loaded; }, 20);
    // `loaded` is a local variable, so the handler must not outlive this function.
    g_signal_handler_disconnect(view_, handler);
    ASSERT_TRUE(loaded);
    // The page itself subscribes too as it starts, so the id is whatever comes next.
    const std::string id = run("window.seen = [];"
                               "const handler = window.__LUMETRA__.callback((event) => window.seen.push(event.payload));"
                               "return String(await window.__LUMETRA__.invoke('plugin:event|listen',"
                               "  { event: 'lumetra-native-drop', target: { kind: 'Any' }, handler }));");
    // run() gives an empty text when the script fails, and std::stoll throws on that, so emptiness
    // is ruled out first.
    ASSERT_FALSE(id.empty());
    ASSERT_GT(std::stoll(id), 0) << id;
    spin_for(300);
  }

  void TearDown() override {
    // The windows are destroyed before the fixture drops its own reference to the view.
    if (source_) gtk_widget_destroy(source_);
    if (link_source_) gtk_widget_destroy(link_source_);
    if (target_) gtk_widget_destroy(target_);
    if (view_) g_object_unref(view_);
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Runs `body` as an async function in the page's world and returns its result as text, or an
  // empty text if it fails.
  std::string run(const char* body) {
    struct Outcome {
      bool done = false;
      std::string text;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* outcome = static_cast<Outcome*>(data);
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value) {
            char* text = jsc_value_to_string(value);
            outcome->text = text;
            g_free(text);
            g_object_unref(value);
          }
          outcome->done = true;
        },
        &outcome);
    spin_until([&] { return outcome.done; });
    return outcome.text;
  }

  // Moves the real pointer in small steps, as a hand would, letting the toolkit see every step.
  void move_pointer(int from_x, int from_y, int to_x, int to_y) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    for (int step = 1; step <= 20; ++step) {
      // Multiplying before dividing keeps the integer steps even: from 900 to 300 the first step
      // lands on 870, the twentieth exactly on 300. The starting point itself is not sent. With 25
      // ms a step, one move takes about half a second.
      XTestFakeMotionEvent(display, -1, from_x + (to_x - from_x) * step / 20, from_y + (to_y - from_y) * step / 20,
                           0);
      // Xlib buffers requests; without the flush the motion could stay unsent while the loop
      // spins.
      XFlush(display);
      spin_for(25);
    }
  }

  // Presses or releases button 1, the one both drag sources were set up to start a drag with.
  void button(bool press) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XTestFakeButtonEvent(display, 1, press, 0);
    XFlush(display);
    spin_for(100);
  }

  std::string seen() { return run("return JSON.stringify(window.seen);"); }

  std::filesystem::path folder_;
  AppConfiguration config_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* target_ = nullptr;
  GtkWidget* source_ = nullptr;
  GtkWidget* link_source_ = nullptr;
};

// The payloads in order, with a run of "over" events shortened to one.
std::string squeezed(std::string events) {
  // The comma belongs to the pattern, so erasing one copy leaves valid JSON. Three "over" entries
  // before a "drop" shrink to two and then to one. How many arrive depends on timing, so the tests
  // compare only the shortened list.
  const std::string over = R"({"type":"over"},)";
  for (size_t at; (at = events.find(over + over)) != std::string::npos;) events.erase(at, over.size());
  return events;
}

TEST_F(DragOntoTheView, ADropReportsEnterOverAndTheDroppedPathsInOrder) {
  // The first move stays inside the file source, so the press lands on it; the next one crosses
  // the gap and ends in the middle of the view.
  move_pointer(850, 100, 900, 100);
  button(true);
  move_pointer(900, 100, 300, 200);
  button(false);
  std::string events;
  // window.seen holds payloads without event names here, so "drop" is found only once the drop
  // itself has arrived.
  spin_until([&] { return (events = seen()).find("drop") != std::string::npos; });
  EXPECT_EQ(squeezed(events), R"([{"type":"enter"},{"type":"over"},)"
                              R"({"paths":["/music/a.wav","/music/b c.wav","/music/set"],"type":"drop"}])");
}

TEST_F(DragOntoTheView, ADragThatGoesAwayAgainReportsLeaveWithoutPaths) {
  move_pointer(850, 100, 900, 100);
  button(true);
  move_pointer(900, 100, 300, 200);
  // Goes back over the file source, so the button is released outside the view and no drop takes
  // place there.
  move_pointer(300, 200, 900, 150);
  button(false);
  std::string events;
  spin_until([&] { return (events = seen()).find("leave") != std::string::npos; });
  EXPECT_EQ(squeezed(events), R"([{"type":"enter"},{"type":"over"},{"type":"leave"}])");
}

TEST_F(DragOntoTheView, ALinkDroppedFromOutsideLeavesTheWorkbenchInPlaceAndReportsNothing) {
  move_pointer(850, 400, 900, 400);
  button(true);
  move_pointer(900, 400, 300, 200);
  button(false);
  // The expected outcome is that nothing happens, so there is no event to wait for and a fixed
  // time must pass instead.
  spin_for(1500);
  // The link leads to a file of the page's own origin. Had the view followed it, the address would
  // differ and the document would have no "root" element.
  EXPECT_EQ(webkit_web_view_get_uri(view_), std::string("lumetra://localhost/"));
  EXPECT_EQ(run("return String(!!document.getElementById('root'));"), "true");
  // Not even "enter" is reported, since the drag never offered files.
  EXPECT_EQ(seen(), "[]");
}

}  // namespace
}  // namespace lumetra
