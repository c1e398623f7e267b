// The start-up peer: a bare WebKitGTK view in a window of the program's size that loads the program's own
// page files through the program's own scheme handler and prints the wall clock (microseconds since the
// epoch) at the load event, then the page's navigation start on the same clock (performance.timeOrigin, in
// milliseconds), so the two halves can be set beside the program's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/page_scheme.hpp"

namespace {

void on_origin(GObject* view, GAsyncResult* result, gpointer) {
  if (JSCValue* origin = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    std::printf("%.3f\n", jsc_value_to_double(origin));
    g_object_unref(origin);
  }
  std::fflush(stdout);
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("%lld\n", static_cast<long long>(g_get_real_time()));
  webkit_web_view_evaluate_javascript(view, "performance.timeOrigin", -1, nullptr, nullptr, nullptr, on_origin,
                                      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "lumetra", lumetra::serve_page_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "lumetra");
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1480, 960);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "lumetra://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  gtk_widget_destroy(window);
  g_object_unref(context);
  return 0;
}
