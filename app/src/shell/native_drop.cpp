/*
 * Turns the GTK drag signals of a web view into JSON events on its event hub. Motion announces a
 * file drag and reports its moves, a drop asks GTK for the file list, and the arriving data closes
 * the drag with the paths. The handlers share one DropState per view, which remembers the
 * announced drag and a leave still waiting to be sent.
 */
#include "shell/native_drop.hpp"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/event_hub.hpp"

namespace lumetra {
namespace {

// Indexed by the value of NativeDropType, so both orders must match: drop is 2 and gives "drop".
constexpr std::string_view type_names[] = {"enter", "over", "drop", "leave"};

// GTK reports a drop as leave-then-drop; the leave waits one idle turn and is dropped when a drop follows.
struct DropState {
  EventHub* events;
  GdkDragContext* inside = nullptr;  // the drag currently over the view, not referenced: compared only
  guint pending_leave = 0;
};

void emit(DropState& state, NativeDropType type, const std::vector<std::string>& paths = {}) {
  state.events->emit(native_drop_event, native_drop_payload(type, paths));
}

bool is_own_drag(GtkWidget* view, GdkDragContext* context) {
  GtkWidget* source = gtk_drag_get_source_widget(context);
  return source != nullptr && (source == view || gtk_widget_is_ancestor(source, view));
}

bool offers_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  return false;
}

void cancel_pending_leave(DropState& state) {
  if (state.pending_leave) g_source_remove(state.pending_leave);
  state.pending_leave = 0;
}

// A drag from outside that carries no files (a link, text, an image) never reaches the page: the web view
// would load a dropped address in place of the workbench. It is refused where it is.
gboolean refuse(GdkDragContext* context, guint time) {
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (is_own_drag(view, context)) return FALSE;
  if (!offers_files(context)) return refuse(context, time);
  cancel_pending_leave(state);
  // A leave cancelled just above has not cleared `inside` yet, so a drag that comes straight back
  // gives only another over, not a second enter.
  if (state.inside != context) {
    state.inside = context;
    emit(state, NativeDropType::enter);
  }
  emit(state, NativeDropType::over);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (is_own_drag(view, context)) return;
  if (state.inside != context) {
    // No enter is open for this drag, so no leave is sent; if it was refused for lacking files,
    // the web view's handler must not see it either.
    if (!offers_files(context)) g_signal_stop_emission_by_name(view, "drag-leave");
    return;
  }
  g_signal_stop_emission_by_name(view, "drag-leave");
  cancel_pending_leave(state);
  state.pending_leave = g_idle_add(
      [](gpointer data) -> gboolean {
        auto& state = *static_cast<DropState*>(data);
        // The source ends with this call, so its ID is cleared first; a later cancel would
        // otherwise try to remove a finished source.
        state.pending_leave = 0;
        state.inside = nullptr;
        emit(state, NativeDropType::leave);
        return G_SOURCE_REMOVE;
      },
      &state);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (is_own_drag(view, context)) return FALSE;
  if (!offers_files(context)) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  cancel_pending_leave(state);
  // The list arrives through on_data, which takes it only while `inside` still names this drag;
  // cancelling the leave above keeps it set.
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (is_own_drag(view, context) || state.inside != context) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  // The list is null when the data holds no URIs, and an entry that is no local file URI converts
  // to null and is skipped, so a drop can be sent with no paths.
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* filename = g_filename_from_uri(*uri, nullptr, nullptr);
    if (filename) paths.emplace_back(filename);
    g_free(filename);
  }
  g_strfreev(uris);
  state.inside = nullptr;
  gtk_drag_finish(context, TRUE, FALSE, time);
  emit(state, NativeDropType::drop, paths);
}

}  // namespace

std::string native_drop_payload(NativeDropType type, const std::vector<std::string>& paths) {
  nlohmann::json payload = {{"type", type_names[static_cast<int>(type)]}};
  if (type == NativeDropType::drop) {
    payload["paths"] = nlohmann::json::array();
    for (const std::string& path : paths) {
      // File names may hold any bytes, and dump() throws on invalid UTF-8.
      gchar* text = g_utf8_make_valid(path.c_str(), static_cast<gssize>(path.size()));
      payload["paths"].push_back(text);
      g_free(text);
    }
  }
  // nlohmann keeps object members sorted by name: "paths" comes before "type".
  return payload.dump();
}

void forward_native_drop(WebKitWebView* view, EventHub& events) {
  auto* state = new DropState{&events};
  // The view owns the state and frees it along with a waiting leave; the hub is only borrowed and
  // must outlive its use here. Call this once per view: setting the key again frees the first
  // state while its handlers stay connected.
  g_object_set_data_full(G_OBJECT(view), "lumetra-native-drop", state,
                         [](gpointer data) {
                           auto* state = static_cast<DropState*>(data);
                           cancel_pending_leave(*state);
                           delete state;
                         });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace lumetra
