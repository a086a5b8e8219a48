// The main window: undecorated (the page draws its own title bar), 1280 x 800 with a
// floor of 900 x 560, holding one web view whose storage lives in the data directory.
#include <string_view>

#include "desktop/shell_impl.hpp"

namespace vorpex::desktop {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 560;

// The page keeps its settings mirror and open tabs in local storage; it must live with
// the rest of the user's data, not in a cache that may be cleared.
WebKitWebContext* make_context(const std::filesystem::path& data_dir) {
  const auto base = data_dir / "webview";
  // WebKit fills it with the page's storage; it is made the user's alone before that.
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  std::filesystem::permissions(base, std::filesystem::perms::owner_all, ec);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

// The window manager asks to close: the page decides between hiding to the tray and
// quitting, so the request is passed on and the window stays.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->emit("window://close-requested", json::object{});
  return TRUE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS)
    static_cast<GtkShell::Impl*>(data)->press = {event->button, static_cast<int>(event->x_root),
                                                 static_cast<int>(event->y_root), event->time};
  return FALSE;
}

// Links that leave the page open nowhere: the view shows only the bridge's page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebKitWebView* make_view(GtkShell::Impl& impl) {
  WebKitWebContext* context = make_context(impl.data_dir);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), &impl);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  connect_script_dialogs(view);
  impl.drops.emit = impl.emit;
  connect_drops(GTK_WIDGET(view), impl.drops);
  return view;
}

}  // namespace

void build_main_window(GtkShell::Impl& impl, const std::string& page_url) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Vorpex");
  gtk_window_set_role(window, "main");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_default_size(window, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = application_icon()) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &impl);

  impl.view = make_view(impl);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl.view));
  impl.window = window;
  webkit_web_view_load_uri(impl.view, page_url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
}

GdkPixbuf* application_icon() {
  // The terminal glyph ">_" on the dark theme's raised colour, as on the page's tab.
  constexpr std::string_view kSvg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><rect width="32" height="32" rx="7" )"
      R"(fill="#1b1e25"/><path d="M8 10l6 6-6 6" fill="none" stroke="#6cb6a7" stroke-width="2.6" )"
      R"(stroke-linecap="round" stroke-linejoin="round"/><path d="M16 22h8" stroke="#d5d9e0" )"
      R"(stroke-width="2.6" stroke-linecap="round"/></svg>)";
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return nullptr;
  gdk_pixbuf_loader_set_size(loader, 128, 128);
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(kSvg.data()), kSvg.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr))
    icon = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  else
    gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return icon;
}

}  // namespace vorpex::desktop
