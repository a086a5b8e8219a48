// The drag signals of the view, taken before WebKit's own for file drags.
#include "desktop/drops.hpp"

#include <string_view>

namespace vorpex::desktop {
namespace {

// GDK interns the atom once, so the comparison in offers_files is a plain value comparison.
GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// Only drags whose targets include a URI list count as file drags. Handlers return FALSE for the
// rest, so WebKit handles text drags itself.
bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

// GTK reports logical pixels, which are multiplied by the integer scale factor. For example, (100,
// 40) at scale 2 becomes (200, 80).
DragPoint physical(GtkWidget* view, gint x, gint y) {
  const int scale = gtk_widget_get_scale_factor(view);
  return {x * scale, y * scale};
}

json::object at(DragPoint p) { return {{"x", p.x}, {"y", p.y}}; }

void cancel_leave(DragState& s) {
  // An id of 0 means no leave is pending.
  if (s.leave_source != 0) g_source_remove(s.leave_source);
  s.leave_source = 0;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!offers_files(context)) return FALSE;
  auto& target = *static_cast<DropTarget*>(data);
  // A leave still pending is cancelled, so leaving and re-entering within one turn of the loop
  // raises no drag-leave.
  cancel_leave(target.state);
  target.state.last = physical(view, x, y);
  // The first motion after entering raises drag-enter and every later one raises drag-over. Both
  // carry the latest position.
  target.emit(target.state.inside ? "window://drag-over" : "window://drag-enter", at(target.state.last));
  target.state.inside = true;
  // Offering a copy and returning TRUE keeps WebKit from handling the file drag.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean settle_leave(gpointer data) {
  auto& target = *static_cast<DropTarget*>(data);
  // The idle source ends once this returns, so its id is cleared first.
  target.state.leave_source = 0;
  // A drop that began after the leave sets dropping, so no drag-leave is raised for it.
  if (target.state.inside && !target.state.dropping) {
    target.state.inside = false;
    target.emit("window://drag-leave", at(target.state.last));
  }
  return G_SOURCE_REMOVE;
}

// GTK leaves right before it drops; a turn of the loop later tells a drop from a leave.
void on_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
  auto& target = *static_cast<DropTarget*>(data);
  if (!target.state.inside) return;
  // WebKit never saw this file drag enter, so its own leave handler is kept out.
  g_signal_stop_emission_by_name(view, "drag-leave");
  cancel_leave(target.state);
  target.state.leave_source = g_idle_add(settle_leave, &target);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!offers_files(context)) return FALSE;
  auto& target = *static_cast<DropTarget*>(data);
  // Setting dropping silences the leave GTK sends just before, and lets on_received accept the
  // data.
  target.state.dropping = true;
  target.state.last = physical(view, x, y);
  // The URI list arrives asynchronously in on_received.
  gtk_drag_get_data(view, context, uri_list(), time);
  return TRUE;
}

void on_received(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
                 gpointer data) {
  auto& target = *static_cast<DropTarget*>(data);
  // Data that on_drop did not ask for goes on to WebKit untouched.
  if (!target.state.dropping) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  // The point is copied because the state reset below clears last.
  const DragPoint point = target.state.last;
  cancel_leave(target.state);
  // The reset makes inside and dropping false, so the next drag starts with drag-enter.
  target.state = {};
  gchar** uris = gtk_selection_data_get_uris(selection);
  json::array paths = local_paths(uris);
  g_strfreev(uris);
  // The drop reports success only when at least one local path came through.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  json::object payload = at(point);
  payload["paths"] = std::move(paths);
  target.emit("window://drag-drop", payload);
}

}  // namespace

json::array local_paths(const gchar* const* uris) {
  json::array paths;
  // A null array gives an empty list. URIs that g_filename_from_uri cannot map to a local file are
  // skipped.
  for (auto* u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* name = g_filename_from_uri(*u, nullptr, nullptr);
    if (name == nullptr) continue;
    gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
    paths.emplace_back(std::string_view(utf8 != nullptr ? utf8 : name));
    g_free(utf8);
    g_free(name);
  }
  return paths;
}

// The target's address is the user data of all four signals, so the target must outlive the view.
void connect_drops(GtkWidget* view, DropTarget& target) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &target);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &target);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &target);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_received), &target);
}

}  // namespace vorpex::desktop
