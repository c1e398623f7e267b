/*
 * Connects the media controls to the running program by filling a `MediaShell` with three
 * callables: jobs go to the program's main-thread queue, the window lookup asks GTK, and events go
 * to the event hub.
 */
#include "media_controls/media_shell.hpp"

#include <gtk/gtk.h>

#include "shell/event_hub.hpp"

namespace lumetra {
namespace {

// The toplevel the shell named "main"; main thread.
std::optional<std::expected<void, std::string>> find_gtk_main_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (g_strcmp0(gtk_widget_get_name(widget), "main") == 0) found = widget;
  }
  // Only the list's cells belong to this function; the widgets in it carry no added reference.
  g_list_free(windows);
  if (!found) return std::nullopt;
  // A toplevel that was created but not realised has no GdkWindow, so it ends here with an error,
  // not with nullopt.
  if (!gtk_widget_get_window(found)) return std::unexpected(std::string("the window main has no native window yet"));
  return std::expected<void, std::string>{};
}

}  // namespace

MediaShell program_media_shell() {
  return MediaShell{
      .run_on_main_thread = [](MainThreadJob job) { return main_thread_jobs().run(std::move(job)); },
      .find_main_window = find_gtk_main_window,
      .emit = [](std::string event, std::string payload) {
        emit_event_from_any_thread(std::move(event), std::move(payload));
      },
  };
}

}  // namespace lumetra
