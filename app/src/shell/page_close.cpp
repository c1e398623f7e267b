#include "shell/page_close.hpp"

#include <webkit2/webkit2.h>

#include "shell/main_window.hpp"

namespace lumetra {
namespace {

// Long enough for a page that is drawing or answering a poll to store a large show; short enough that a
// closed window never seems to hang.
constexpr guint page_answer_bound_ms = 1000;

constexpr char pagehide_script[] = "window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));";

bool closing = false;
bool exit_requested = false;

void exit_once() {
  if (exit_requested) return;
  exit_requested = true;
  request_app_exit(0);
}

void on_page_answered(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  // A page that failed to run the script (none loaded yet, a render error) has nothing more to store.
  g_clear_error(&error);
  exit_once();
}

}  // namespace

void close_page_then_exit(WebKitWebView* view) {
  if (closing) return;
  closing = true;
  g_timeout_add(page_answer_bound_ms, [](gpointer) -> gboolean {
    exit_once();
    return G_SOURCE_REMOVE;
  }, nullptr);
  // The page's own world, where its listeners are.
  webkit_web_view_evaluate_javascript(view, pagehide_script, -1, nullptr, nullptr, nullptr, on_page_answered, nullptr);
}

}  // namespace lumetra
