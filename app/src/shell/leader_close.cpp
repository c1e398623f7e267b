#include "shell/leader_close.hpp"

#include <gtk/gtk.h>

#include "shell/main_window.hpp"

namespace lumetra {
namespace {

// GDK turns the request into a delete event for the leader, which no widget owns, so GTK would drop it.
void on_gdk_event(GdkEvent* event, gpointer) {
  GdkWindow* window = event->any.window;
  if (event->type == GDK_DELETE && window != nullptr &&
      window == gdk_display_get_default_group(gdk_window_get_display(window))) {
    request_window_close();
    return;
  }
  gtk_main_do_event(event);
}

}  // namespace

void close_on_leader_delete_request() { gdk_event_handler_set(on_gdk_event, nullptr, nullptr); }

}  // namespace lumetra
