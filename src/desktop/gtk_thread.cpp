// Hands work to GTK's main loop.
#include "desktop/gtk_thread.hpp"

#include <glib.h>

namespace vorpex::desktop {

void run_on_gtk(std::function<void()> fn) {
  // GLib takes only a pointer, so the function is moved to the heap.
  auto* job = new std::function<void()>(std::move(fn));
  // The destroy notifier deletes the job after it ran, or when GLib drops it unrun.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vorpex::desktop
