// Reaching a target through an HTTP CONNECT or SOCKS5 proxy: a TCP connection to the proxy
// whose handshake leaves it carrying the tunnel, ready for the SSH handshake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/task.hpp"

namespace vorpex::ssh {

struct ProxyConfig {
  enum class Kind { http, socks5 };

  std::string host;                      // trimmed
  std::optional<std::string> username;   // absent rather than empty
  std::optional<std::string> password;   // a secret: never logged
  std::uint16_t port = 0;
  Kind kind = Kind::http;
};

// Connects to the proxy and runs its handshake for target_host:target_port. On success the
// socket carries the tunnel, with no byte of the tunnel consumed.
//
// A failure of either step is the complete connection error
// "经代理 {proxy host}:{port} 连接 {target host}:{port} 失败 — {reason}", to be returned as it
// is. Cancelling the awaiting operation (a deadline raced with awaitable_operators) ends it
// promptly, name resolution included, with the cancelled error; the socket is closed then.
// `proxy` must stay alive until the returned operation has finished.
Task<boost::asio::ip::tcp::socket> open_proxy_tunnel(boost::asio::any_io_executor ex,
                                                     const ProxyConfig& proxy,
                                                     std::string target_host,
                                                     std::uint16_t target_port);

}  // namespace vorpex::ssh
