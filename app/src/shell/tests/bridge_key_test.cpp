// The bridge under a real web view: calls that do not carry this run's key are refused, and events reach
// exactly the page's listeners.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/app_configuration.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/event_hub.hpp"
#include "shell/native_drop.hpp"
#include "shell/main_window.hpp"

namespace lumetra {
namespace {

// Loads the real page in an offscreen window, with fresh data and cache folders for each test.
// Tests talk to the page through run(), which spins the main loop until the script has answered.
class BridgeInAWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here still leads to TearDown, which is why that checks each
    // member before releasing it.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    char name[] = "/tmp/bridge-key-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template must be a writable array and not
    // a literal.
    folder_ = mkdtemp(name);
    config_ = build_app_configuration().value();
    ShellOptions options{.data_folder = folder_ / "data", .cache_folder = folder_ / "cache", .automation = false};
    // The handler takes no command, so the listen and unlisten answers seen in these tests come
    // from the shell itself.
    view_ = create_main_view(config_, options, [](CommandCall&) { return false; });
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);

    bool loaded = false;
    gulong handler = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event,
                                                                           gpointer done) {
                                        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                      }),
                                      &loaded);
    webkit_web_view_load_uri(view_, "lumetra://localhost/");
    spin_until([&] { return loaded; });
    // The handler holds the address of a local variable, so it must be gone before SetUp returns;
    // later loads in the reload test would otherwise write through it.
    g_signal_handler_disconnect(view_, handler);
    ASSERT_TRUE(loaded);
  }

  void TearDown() override {
    // The window goes first and lets go of the view it contains; the fixture's own reference is
    // dropped after that.
    if (window_) gtk_widget_destroy(window_);
    if (view_) g_object_unref(view_);
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Runs the main loop until `done` holds or 20 seconds have gone by. It does not report which of
  // the two happened, so callers check the state themselves afterwards. `done` may call run(),
  // which spins the same loop again inside it.
  template <class Done>
  void spin_until(Done done) {
    gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  }

  // Runs `body` as an async function in `world` (null: the page's world) and returns its result as text.
  std::string run(const char* body, const char* world) {
    struct Outcome {
      bool done = false;
      std::string text;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, nullptr, world, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* outcome = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            outcome->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            // A thrown error or rejected promise becomes text with this prefix, so a comparison
            // with the expected answer fails and shows the reason.
            outcome->text = std::string("script failed: ") + error->message;
            g_error_free(error);
          }
          outcome->done = true;
        },
        &outcome);
    spin_until([&] { return outcome.done; });
    return outcome.text;
  }

  std::filesystem::path folder_;
  AppConfiguration config_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

// The page's own workbench listens too once it has started, so a listener's id is not known in advance.
bool is_listener_id(const std::string& text) {
  // "12" passes. "0", the empty text and a "script failed: ..." text do not, so a failed call
  // cannot pass for an id.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text != "0";
}

TEST_F(BridgeInAWebView, AnswersCallsThatComeThroughTheBridge) {
  const std::string id =
      run("return String(await window.__LUMETRA__.invoke('plugin:event|listen', {event: 'x', handler: 7}));", nullptr);
  EXPECT_TRUE(is_listener_id(id)) << id;
}

TEST_F(BridgeInAWebView, RefusesCallsWithoutThisRunsKey) {
  // The refusal comes back as the ordinary result of postMessage. A rejected promise would have
  // given run()'s "script failed: " prefix instead.
  const std::string refusal = "0call refused: missing or wrong call key";
  struct Case {
    const char* what;
    const char* body;
  } cases[] = {
      {"no key", "return await window.webkit.messageHandlers.lumetra.postMessage(['', 'plugin:event|listen', "
                 "'{\"event\":\"x\",\"handler\":1}']);"},
      {"another key", "return await window.webkit.messageHandlers.lumetra.postMessage(['0'.repeat(64), "
                      "'plugin:event|listen', '{\"event\":\"x\",\"handler\":1}']);"},
      {"not the bridge's message form", "return await window.webkit.messageHandlers.lumetra.postMessage("
                                        "'plugin:event|listen');"},
  };
  // The bodies run in the bridge's own world and post to the message handler directly, so invoke()
  // is not there to supply the key. The third case sends a bare string in place of the array of
  // three.
  for (const Case& c : cases) EXPECT_EQ(run(c.body, bridge_world), refusal) << c.what;
}


TEST_F(BridgeInAWebView, DeliversEmittedEventsToThePageListenersOfThatEventOnly) {
  const std::string id = run("window.seen = [];"
                             "const handler = window.__LUMETRA__.callback((event) => window.seen.push(event));"
                             "return String(await window.__LUMETRA__.invoke('plugin:event|listen',"
                             "  { event: 'lumetra-native-drop', target: { kind: 'Any' }, handler }));",
                             nullptr);
  ASSERT_TRUE(is_listener_id(id)) << id;
  EventHub& events = main_view_events(view_);
  // Nothing in window.seen listens for this event. Sent first, it would stand at the head of the
  // list if delivery ignored the event's name.
  events.emit("vqk-update", "{\"phase\":\"idle\"}");
  events.emit("lumetra-native-drop", native_drop_payload(NativeDropType::enter));
  // The quotes and the closing script tag in the second path must reach the page unchanged,
  // although the payload travels as script text.
  events.emit("lumetra-native-drop",
              native_drop_payload(NativeDropType::drop, {"/show/a b.wav", "/show/\"q\"</script>.wav"}));
  std::string seen;
  spin_until([&] {
    seen = run("return JSON.stringify(window.seen);", nullptr);
    return seen.find("drop") != std::string::npos;
  });
  // The id is a bare number in the JSON, so the text from listen is pasted in without quotes.
  // Payload keys come in alphabetical order, "paths" before "type".
  EXPECT_EQ(seen, R"([{"event":"lumetra-native-drop","id":)" + id + R"(,"payload":{"type":"enter"}},)" +
                      R"({"event":"lumetra-native-drop","id":)" + id + R"(,"payload":)" +
                      R"({"paths":["/show/a b.wav","/show/\"q\"</script>.wav"],"type":"drop"}}])");

  // A released listener hears nothing more.
  const std::string unlisten = "return JSON.stringify(await window.__LUMETRA__.invoke('plugin:event|unlisten',"
                               "  { event: 'lumetra-native-drop', eventId: " + id + " }));";
  EXPECT_EQ(run(unlisten.c_str(), nullptr), "null");
  events.emit("lumetra-native-drop", native_drop_payload(NativeDropType::leave));
  // The page waits 200 ms before counting, so a wrongly delivered "leave" would have time to
  // arrive and make the count 3.
  EXPECT_EQ(run("await new Promise((done) => setTimeout(done, 200)); return String(window.seen.length);", nullptr),
            "2");
}

// The web processes this test process started.
std::vector<pid_t> own_web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Process folders under /proc have purely numeric names; the rest are other kernel entries.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read, in which case there is no line and it
    // is passed over.
    if (!std::getline(stat, line)) continue;
    // The line reads like "4242 (name) S 4200 ...". A name may contain parentheses itself, so it
    // runs from the first opening one to the last closing one.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // The kernel keeps 15 characters of a process name, so "WebKitWebProcess" appears without its
    // last letter.
    if (line.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;
    char state = 0;
    pid_t parent = 0;
    // State Z is a killed child that has not been reaped yet. Counting it would keep the wait for
    // an empty list going after the process is already dead.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid() && state != 'Z')
      found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(BridgeInAWebView, APageWhoseProcessEndsIsLoadedAgainAndAnsweredEvenWhenItEndsAgainAtOnce) {
  // Ends the page's process once it runs the page's script.
  auto end_the_page = [&] {
    std::vector<pid_t> processes;
    // An answer from the page shows that a process is running its script; the process list is then
    // filled in the same condition, so both hold together when the wait ends.
    spin_until([&] { return run("return 'running';", nullptr) == "running" && !(processes = own_web_processes()).empty(); });
    ASSERT_EQ(processes.size(), 1u);
    ASSERT_EQ(::kill(processes[0], SIGKILL), 0);
    // Waiting for the old process to vanish keeps a second round from finding and killing the same
    // one again.
    spin_until([&] { return own_web_processes().empty(); });
  };
  for (int kills : {1, 2}) {
    SCOPED_TRACE(kills);
    // The mark lives on the window object and dies with the document, so a page without it has
    // been loaded anew. The check below relies on this to tell the new page from the old one.
    ASSERT_EQ(run("window.oldPage = true; return 'marked';", nullptr), "marked");
    // The second time within a second of the first: the page comes back a little later.
    for (int kill = 0; kill < kills; ++kill) end_the_page();
    std::string page;
    spin_until([&] {
      page = run("return String(document.readyState === 'complete' && !!window.__LUMETRA__ && !window.oldPage);",
                 nullptr);
      return page == "true";
    });
    EXPECT_EQ(page, "true");
    // A complete document is not enough: the new page must also be able to call through the bridge
    // and get an id.
    const std::string id =
        run("return String(await window.__LUMETRA__.invoke('plugin:event|listen', {event: 'x', handler: 7}));", nullptr);
    EXPECT_TRUE(is_listener_id(id)) << id;
  }
}

}  // namespace
}  // namespace lumetra
