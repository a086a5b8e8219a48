// Files dragged onto the window become the page's drag events, with positions in
// physical pixels from the view's top left: `window://drag-enter`, `window://drag-over`,
// `window://drag-drop` (with the local paths, all in one event) and `window://drag-leave`.
// Text drags are left to the page's own handling and raise no event.
#pragma once

#include <functional>
#include <string_view>

#include <gtk/gtk.h>

#include "core/json.hpp"

namespace vorpex::desktop {

// The local paths of a "text/uri-list" drop; other URIs (web links) are skipped.
json::array local_paths(const gchar* const* uris);

// Where a drag is, in physical pixels.
struct DragPoint {
  int x = 0;
  int y = 0;
};

struct DragState {
  bool inside = false;
  bool dropping = false;
  guint leave_source = 0;
  DragPoint last;
};

struct DropTarget {
  std::function<void(std::string_view, const json::value&)> emit;
  DragState state;
};

void connect_drops(GtkWidget* view, DropTarget& target);

}  // namespace vorpex::desktop
