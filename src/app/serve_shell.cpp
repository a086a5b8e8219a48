// The window-less shell.
#include "app/serve_shell.hpp"

#include <chrono>
#include <memory>

#include <boost/asio/steady_timer.hpp>

namespace vorpex::app {

ServeShell::ServeShell(boost::asio::any_io_executor io, std::function<void(int)> on_exit)
    : io_(std::move(io)), on_exit_(std::move(on_exit)) {}

void ServeShell::request_exit(int code) {
  // Long enough for the queued reply to be written to its socket.
  constexpr auto kGrace = std::chrono::milliseconds(100);
  auto timer = std::make_shared<boost::asio::steady_timer>(io_, kGrace);
  timer->async_wait([timer, code, this](boost::system::error_code) { on_exit_(code); });
}

boost::asio::awaitable<std::optional<std::string>> ServeShell::read_clipboard_text() { co_return std::nullopt; }

}  // namespace vorpex::app
