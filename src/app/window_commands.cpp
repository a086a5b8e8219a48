// The desktop shell's window and dialog commands. Without a window (serve mode) each
// answers with a clear error instead of pretending to work.
#include "app/commands.hpp"
#include "app/desktop_shell.hpp"
#include "bridge/args.hpp"

namespace vorpex::bridge {

template <>
struct Decode<app::FileFilter> {
  static tl::expected<app::FileFilter, std::string> from(const json::value& v) {
    if (!v.is_object()) return tl::unexpected(std::string("expected object"));
    const auto& o = v.get_object();
    auto name = read_arg<std::string>(o, "name");
    if (!name) return tl::unexpected(name.error());
    auto extensions = read_arg<std::vector<std::string>>(o, "extensions");
    if (!extensions) return tl::unexpected(extensions.error());
    return app::FileFilter{std::move(*name), std::move(*extensions)};
  }
};

}  // namespace vorpex::bridge

namespace vorpex::app {
namespace {

template <class T>
Task<T> no_window() {
  co_return errors::not_found("没有桌面窗口");
}

template <class T>
void add_window_op(bridge::CommandTable& table, std::string name, DesktopShell& shell, Task<T> (DesktopWindow::*op)()) {
  table.async(std::move(name), [&shell, op]() -> Task<T> {
    auto* window = shell.window();
    if (window == nullptr) return no_window<T>();
    return (window->*op)();
  });
}

// Null when the user cancelled, else the chosen paths (open) or path (save).
Task<json::value> choose_open(DesktopWindow& window, OpenDialogRequest request) {
  auto paths = co_await window.open_dialog(std::move(request));
  if (!paths) co_return tl::unexpected(paths.error());
  if (!*paths) co_return json::value(nullptr);
  co_return json::value_from(**paths);
}

Task<json::value> choose_save(DesktopWindow& window, SaveDialogRequest request) {
  auto path = co_await window.save_dialog(std::move(request));
  if (!path) co_return tl::unexpected(path.error());
  if (!*path) co_return json::value(nullptr);
  co_return json::value(**path);
}

using Filters = std::optional<std::vector<FileFilter>>;

void register_dialog_commands(bridge::CommandTable& table, DesktopShell& shell) {
  table.async(
      "dialog_open",
      [&shell](std::optional<std::string> title, Filters filters, std::optional<bool> directory,
               std::optional<bool> multiple) -> Task<json::value> {
        auto* window = shell.window();
        if (window == nullptr) return no_window<json::value>();
        return choose_open(*window, OpenDialogRequest{title.value_or(""), filters.value_or(std::vector<FileFilter>{}),
                                                      directory.value_or(false), multiple.value_or(false)});
      },
      bridge::arg<std::optional<std::string>>("title"), bridge::arg<Filters>("filters"),
      bridge::arg<std::optional<bool>>("directory"), bridge::arg<std::optional<bool>>("multiple"));
  table.async(
      "dialog_save",
      [&shell](std::optional<std::string> title, Filters filters,
               std::optional<std::string> default_name) -> Task<json::value> {
        auto* window = shell.window();
        if (window == nullptr) return no_window<json::value>();
        return choose_save(*window, SaveDialogRequest{title.value_or(""), filters.value_or(std::vector<FileFilter>{}),
                                                      std::move(default_name)});
      },
      bridge::arg<std::optional<std::string>>("title"), bridge::arg<Filters>("filters"),
      bridge::arg<std::optional<std::string>>("defaultName"));
}

}  // namespace

void register_window_commands(bridge::CommandTable& table, DesktopShell& shell) {
  add_window_op(table, "window_minimize", shell, &DesktopWindow::minimize);
  add_window_op(table, "window_toggle_maximize", shell, &DesktopWindow::toggle_maximize);
  add_window_op(table, "window_is_maximized", shell, &DesktopWindow::is_maximized);
  add_window_op(table, "window_hide", shell, &DesktopWindow::hide);
  add_window_op(table, "window_close", shell, &DesktopWindow::close);
  add_window_op(table, "window_start_drag", shell, &DesktopWindow::start_drag);
  register_dialog_commands(table, shell);
}

}  // namespace vorpex::app
