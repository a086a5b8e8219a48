// The GTK side of the desktop shell: the objects that live on GTK's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/drops.hpp"
#include "desktop/gtk_shell.hpp"
#include "desktop/tray.hpp"

namespace vorpex::desktop {

// The last button press in the view, which a move-drag continues.
struct PointerPress {
  guint button = 0;
  int x_root = 0;
  int y_root = 0;
  guint32 time = 0;
};

struct GtkShell::Impl {
  EmitEvent emit;
  std::filesystem::path data_dir;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  PointerPress press;
  DropTarget drops;
  std::unique_ptr<Tray> tray;
};

// Builds the main window around a view of `page_url`, with its signals connected.
void build_main_window(GtkShell::Impl& impl, const std::string& page_url);

// The application icon, drawn from the page's own icon.
GdkPixbuf* application_icon();

// Shows `alert`/`confirm`/`prompt` of the page as native message boxes.
void connect_script_dialogs(WebKitWebView* view);

}  // namespace vorpex::desktop
