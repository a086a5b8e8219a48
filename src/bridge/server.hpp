// The bridge: a loopback-only HTTP and WebSocket server that serves the page, the
// page's socket and POST /ipc/<command> for scripts. Every command and socket needs the
// per-launch token; Host and Origin must name this listener.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "bridge/server_context.hpp"
#include "core/error.hpp"

namespace vorpex::bridge {

class Server {
 public:
  // `io` runs the sockets; `store` runs synchronous commands. The table must outlive us.
  Server(boost::asio::any_io_executor io, boost::asio::any_io_executor store, const CommandTable& table,
         ServerOptions options);
  ~Server();

  // Binds 127.0.0.1 and starts accepting. Fails with an internal error naming the cause.
  Status start();
  // Stops accepting and closes every page's socket.
  void stop();

  std::uint16_t port() const { return ctx_.port; }
  const std::string& token() const { return ctx_.token; }
  // The page's address with the token in its fragment (never sent to the server).
  std::string page_url() const;

  void emit(std::string_view name, const json::value& payload) { ctx_.emit(name, payload); }

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve_http(boost::asio::ip::tcp::socket socket);

  ServerContext ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace vorpex::bridge
