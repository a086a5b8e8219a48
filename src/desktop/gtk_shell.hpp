// The desktop shell of a Linux desktop: a GTK window whose WebKitGTK view shows the
// bridge's page. GTK runs on the main thread (the one that calls `run`); the back end
// keeps its Asio threads, and each command crosses over as an awaitable.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "desktop/desktop_shell.hpp"
#include "core/json.hpp"

namespace vorpex::desktop {

// Opens the display for GTK on the calling (main) thread; false when there is none.
bool init_toolkit();

using EmitEvent = std::function<void(std::string_view name, const json::value& payload)>;

class GtkShell final : public DesktopShell, public DesktopWindow {
 public:
  // `emit` sends an event to the pages; `on_exit(code)` stops the back end and runs on
  // an I/O thread after a short grace (so a reply to `exit_app` still goes out).
  GtkShell(boost::asio::any_io_executor io, EmitEvent emit, std::function<void(int)> on_exit,
           std::filesystem::path data_dir);
  ~GtkShell() override;

  // Shows the window with the page and runs GTK's loop until the application exits.
  void run(const std::string& page_url);
  // Makes the window visible, restored and focused. Safe from any thread.
  void show_main_window();

  void request_exit(int code) override;
  ShellCapabilities capabilities() const override;
  boost::asio::awaitable<std::optional<std::string>> read_clipboard_text() override;
  DesktopWindow* window() override { return this; }

  Task<void> minimize() override;
  Task<void> toggle_maximize() override;
  Task<bool> is_maximized() override;
  Task<void> hide() override;
  Task<void> close() override;
  Task<void> start_drag() override;
  Task<std::optional<std::vector<std::string>>> open_dialog(OpenDialogRequest request) override;
  Task<std::optional<std::string>> save_dialog(SaveDialogRequest request) override;

  struct Impl;

 private:
  boost::asio::any_io_executor io_;
  std::function<void(int)> on_exit_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorpex::desktop
