// The shell of `--serve`: no window, no tray, no dialogs, no clipboard; the page is
// opened by the user in a browser. Exiting stops the event loop after a short grace so
// the reply to `exit_app` still reaches the page.
#pragma once

#include <functional>

#include <boost/asio/any_io_executor.hpp>

#include "desktop/desktop_shell.hpp"

namespace vorpex::app {

class ServeShell final : public desktop::DesktopShell {
 public:
  // `on_exit(code)` runs on an I/O thread once the grace period is over.
  ServeShell(boost::asio::any_io_executor io, std::function<void(int)> on_exit);

  void request_exit(int code) override;
  desktop::ShellCapabilities capabilities() const override { return {}; }
  boost::asio::awaitable<std::optional<std::string>> read_clipboard_text() override;

 private:
  boost::asio::any_io_executor io_;
  std::function<void(int)> on_exit_;
};

}  // namespace vorpex::app
