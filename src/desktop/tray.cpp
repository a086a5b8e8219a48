// The indicator, its menu, and whether a host shows it: the watcher must have taken the
// icon and report a registered host.
#include "desktop/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "desktop/shell_impl.hpp"

namespace vorpex::desktop {

struct Tray::Parts {
  std::atomic<bool>* available;
  TrayActions* actions;
  std::filesystem::path icon_dir;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GCancellable* cancel = g_cancellable_new();
  guint watch = 0;
};

namespace {

void on_host_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply == nullptr) return;  // cancelled with the tray, or no watcher
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  auto* parts = static_cast<Tray::Parts*>(data);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) *parts->available = g_variant_get_boolean(value) == TRUE;
  g_variant_unref(value);
  g_variant_unref(reply);
}

void ask_for_host(Tray::Parts* parts) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, parts->cancel, on_host_answer, parts);
  g_object_unref(bus);
}

void on_connection(AppIndicator*, gboolean connected, gpointer data) {
  auto* parts = static_cast<Tray::Parts*>(data);
  *parts->available = false;
  if (connected) ask_for_host(parts);
}

GtkWidget* add_item(GtkWidget* menu, const char* label, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect_swapped(item, "activate",
                           G_CALLBACK(+[](std::function<void()>* a) { (*a)(); }), action);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

// Indicators take their picture from a file; it is written from the window's icon.
std::string write_icon(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::permissions(dir, fs::perms::owner_all, ec);
  GdkPixbuf* icon = application_icon();
  if (icon == nullptr) return {};
  const auto file = dir / "vorpex-tray.png";
  const bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(icon);
  // Everything in the data directory is the user's alone, whatever the umask.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
  return saved ? "vorpex-tray" : "";
}

void make_indicator(Tray::Parts* parts) {
  const std::string icon = write_icon(parts->icon_dir);
  parts->indicator = app_indicator_new_with_path("main", icon.empty() ? "utilities-terminal" : icon.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, parts->icon_dir.c_str());
  app_indicator_set_title(parts->indicator, "Vorpex - SSH 客户端");
  parts->menu = gtk_menu_new();
  GtkWidget* show = add_item(parts->menu, "显示主窗口", &parts->actions->show);
  add_item(parts->menu, "退出 Vorpex", &parts->actions->quit);
  gtk_widget_show_all(parts->menu);
  app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
  app_indicator_set_secondary_activate_target(parts->indicator, show);
  g_signal_connect(parts->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection), parts);
  app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

// The indicator is made only once a watcher exists: without one it would fall back to
// an XEmbed icon that no status-notifier host shows (and which crashed the process under a
// bare X server).
void on_watcher(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* parts = static_cast<Tray::Parts*>(data);
  if (parts->indicator == nullptr) make_indicator(parts);
  else ask_for_host(parts);
}

void on_no_watcher(GDBusConnection*, const gchar*, gpointer data) { *static_cast<Tray::Parts*>(data)->available = false; }

}  // namespace

Tray::Tray(const std::filesystem::path& icon_dir, TrayActions actions) : actions_(std::move(actions)) {
  parts_ = new Parts{&available_, &actions_, icon_dir};
  parts_->watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   on_watcher, on_no_watcher, parts_, nullptr);
}

Tray::~Tray() {
  g_bus_unwatch_name(parts_->watch);
  g_cancellable_cancel(parts_->cancel);
  g_object_unref(parts_->cancel);
  if (parts_->indicator != nullptr) g_object_unref(parts_->indicator);
  delete parts_;
}

}  // namespace vorpex::desktop
