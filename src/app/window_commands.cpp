// The desktop shell's window and dialog commands. Without a window (serve mode) each
// answers with a clear error instead of pretending to work.
#include "app/commands.hpp"
#include "desktop/desktop_shell.hpp"
#include "bridge/args.hpp"

namespace vorpex::bridge {

// A filter must be an object with a string `name` and an array of strings `extensions`. The first
// missing or mistyped key is the reason given, for example "missing required key" or "array item:
// expected string".
template <>
struct Decode<desktop::FileFilter> {
  static tl::expected<desktop::FileFilter, std::string> from(const json::value& v) {
    if (!v.is_object()) return tl::unexpected(std::string("expected object"));
    const auto& o = v.get_object();
    auto name = read_arg<std::string>(o, "name");
    if (!name) return tl::unexpected(name.error());
    auto extensions = read_arg<std::vector<std::string>>(o, "extensions");
    if (!extensions) return tl::unexpected(extensions.error());
    return desktop::FileFilter{std::move(*name), std::move(*extensions)};
  }
};

}  // namespace vorpex::bridge

namespace vorpex::app {
namespace {

// This is a coroutine that only fails, so a handler without a window can return the same task type
// as a working one.
template <class T>
Task<T> no_window() {
  co_return errors::not_found("没有桌面窗口");
}

// The window is looked up on every call, not at registration, so a handler registered in serve
// mode answers "没有桌面窗口" instead of crashing.
template <class T>
void add_window_op(bridge::CommandTable& table, std::string name, desktop::DesktopShell& shell, Task<T> (desktop::DesktopWindow::*op)()) {
  table.async(std::move(name), [&shell, op]() -> Task<T> {
    auto* window = shell.window();
    if (window == nullptr) return no_window<T>();
    // The lambda is not itself a coroutine: it hands back the task that the member function
    // returns.
    return (window->*op)();
  });
}

// Null when the user cancelled, else the chosen paths (open) or path (save).
Task<json::value> choose_open(desktop::DesktopWindow& window, desktop::OpenDialogRequest request) {
  // The dialog's result is an error, an empty optional when cancelled, or the chosen paths.
  auto paths = co_await window.open_dialog(std::move(request));
  if (!paths) co_return tl::unexpected(paths.error());
  if (!*paths) co_return json::value(nullptr);
  co_return json::value_from(**paths);
}

Task<json::value> choose_save(desktop::DesktopWindow& window, desktop::SaveDialogRequest request) {
  auto path = co_await window.save_dialog(std::move(request));
  if (!path) co_return tl::unexpected(path.error());
  if (!*path) co_return json::value(nullptr);
  co_return json::value(**path);
}

using Filters = std::optional<std::vector<desktop::FileFilter>>;

// Every argument may be absent or null. The defaults are an empty title, no filters, files rather
// than a directory, and a single choice, so `{"title":"x"}` opens a single-file picker titled "x".
void register_dialog_commands(bridge::CommandTable& table, desktop::DesktopShell& shell) {
  table.async(
      "dialog_open",
      [&shell](std::optional<std::string> title, Filters filters, std::optional<bool> directory,
               std::optional<bool> multiple) -> Task<json::value> {
        auto* window = shell.window();
        if (window == nullptr) return no_window<json::value>();
        return choose_open(*window, desktop::OpenDialogRequest{title.value_or(""), filters.value_or(std::vector<desktop::FileFilter>{}),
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
        // The default name stays optional instead of being replaced by an empty string, so "not
        // given" stays distinct.
        return choose_save(*window, desktop::SaveDialogRequest{title.value_or(""), filters.value_or(std::vector<desktop::FileFilter>{}),
                                                      std::move(default_name)});
      },
      bridge::arg<std::optional<std::string>>("title"), bridge::arg<Filters>("filters"),
      bridge::arg<std::optional<std::string>>("defaultName"));
}

}  // namespace

// Six window operations and the two dialogs all share this shell, whose window may be absent in
// serve mode.
void register_window_commands(bridge::CommandTable& table, desktop::DesktopShell& shell) {
  add_window_op(table, "window_minimize", shell, &desktop::DesktopWindow::minimize);
  add_window_op(table, "window_toggle_maximize", shell, &desktop::DesktopWindow::toggle_maximize);
  add_window_op(table, "window_is_maximized", shell, &desktop::DesktopWindow::is_maximized);
  add_window_op(table, "window_hide", shell, &desktop::DesktopWindow::hide);
  add_window_op(table, "window_close", shell, &desktop::DesktopWindow::close);
  add_window_op(table, "window_start_drag", shell, &desktop::DesktopWindow::start_drag);
  register_dialog_commands(table, shell);
}

}  // namespace vorpex::app
