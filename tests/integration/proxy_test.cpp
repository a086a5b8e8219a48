// Tunnels through the rig's real proxies (tinyproxy for HTTP CONNECT, microsocks for SOCKS5)
// reach the rig's sshd, whose banner is the first thing read; refusals give the proxy texts.
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "rig/gtest.hpp"
#include "ssh/proxy.hpp"

namespace vorpex::ssh {
namespace {

namespace asio = boost::asio;

// The first line the target sends through the tunnel, or the tunnel's error.
Result<std::string> first_line_through(const ProxyConfig& proxy, const std::string& host, std::uint16_t port) {
  // A fresh io_context per call, run until the one coroutine ends; future.get then returns its
  // result or rethrows anything it threw.
  asio::io_context io;
  auto task = [&]() -> asio::awaitable<Result<std::string>> {
    auto socket = co_await open_proxy_tunnel(io.get_executor(), proxy, host, port);
    if (!socket) co_return tl::unexpected(socket.error());
    asio::streambuf buffer;
    // async_read_until may pull bytes past the newline into the buffer, but n counts only up to
    // and including the first '\n', so just the banner line is copied out.
    auto [ec, n] = co_await asio::async_read_until(*socket, buffer, '\n', asio::as_tuple(asio::use_awaitable));
    // A read failure after the tunnel opened is reported as internal, keeping it apart from the
    // connection errors the tunnel itself returns.
    if (ec) co_return tl::unexpected(AppError{AppError::Kind::internal, ec.message()});
    co_return std::string(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
  };
  auto future = asio::co_spawn(io, task(), asio::use_future);
  io.run();
  return future.get();
}

// An empty optional means that credential is not sent at all, which differs from sending a wrong
// one.
struct Credentials {
  std::optional<std::string> username;
  std::optional<std::string> password;
};

struct Case {
  const char* name;
  bool guarded;             // the proxy asks for credentials
  Credentials credentials;  // "<good>" stands for the proxy's own
  bool to_sshd = true;      // false: a port nothing listens on
  std::string reason;       // empty: the sshd banner arrives
};

class ProxyTunnelTest : public rig::RigTest {
 protected:
  // Runs every case against the guarded or the open proxy of one kind, all aimed at the same sshd
  // or at the closed port.
  template <class Proxy>
  void run_cases(ProxyConfig::Kind kind, const Proxy& guarded, const Proxy& open, const rig::Sshd& sshd,
                 std::uint16_t closed_port, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Proxy& proxy = c.guarded ? guarded : open;
      // Replaces the "<good>" marker with the guarded proxy's own credential, even when the case
      // uses the open proxy; any other value, including nullopt, passes through unchanged.
      const auto fill = [&](const std::optional<std::string>& v, const std::string& good) {
        return v == "<good>" ? std::optional(good) : v;
      };
      const ProxyConfig config{.host = proxy.host,
                               .username = fill(c.credentials.username, guarded.user),
                               .password = fill(c.credentials.password, guarded.password),
                               .port = proxy.port,
                               .kind = kind};
      // A case with to_sshd false targets the closed port, so the proxy itself reports the
      // refusal.
      const std::uint16_t port = c.to_sshd ? sshd.port : closed_port;
      const auto line = first_line_through(config, sshd.host, port);
      if (c.reason.empty()) {
        ASSERT_TRUE(line) << line.error().display();
        EXPECT_TRUE(line->starts_with("SSH-2.0-")) << *line;
      } else {
        ASSERT_FALSE(line);
        EXPECT_EQ(line.error().kind, AppError::Kind::connection);
        // The detail joins the proxy's host and port, the target's host and port, and the case's
        // reason, so each case checks the whole text, not just the reason.
        EXPECT_EQ(line.error().detail, fmt::format("经代理 {}:{} 连接 {}:{} 失败 — {}", proxy.host, proxy.port,
                                                   sshd.host, port, c.reason));
      }
    }
  }
};

// A loopback port that was free a moment ago: connecting to it is refused.
std::uint16_t closed_port() {
  // Binding port 0 lets the system pick a free port; the acceptor closes when the function
  // returns, so nothing listens there afterwards.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

TEST_F(ProxyTunnelTest, HttpConnectThroughTinyproxy) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  VORPEX_RIG_START(guarded, rig::HttpProxy::start());
  VORPEX_RIG_START(open, rig::HttpProxy::start(rig::ProxyOptions{.authenticate = false}));
  // A user name without a password gets the same 407 as no credentials at all, so with a missing
  // password no credentials reach the proxy.
  run_cases(ProxyConfig::Kind::http, guarded, open, sshd, closed_port(),
            {
                {"credentials", true, {"<good>", "<good>"}},
                {"open proxy", false, {}},
                {"credentials the open proxy does not need", false, {"<good>", "<good>"}},
                {"no credentials", true, {}, true, "HTTP 代理拒绝连接: HTTP/1.0 407 Proxy Authentication Required"},
                {"user name without password sends none", true, {"<good>", std::nullopt}, true,
                 "HTTP 代理拒绝连接: HTTP/1.0 407 Proxy Authentication Required"},
                {"wrong password", true, {"<good>", "wrong"}, true, "HTTP 代理拒绝连接: HTTP/1.0 401 Unauthorized"},
                {"target refuses", false, {}, false, "HTTP 代理拒绝连接: HTTP/1.1 500 Unable to connect"},
            });
}

TEST_F(ProxyTunnelTest, Socks5ThroughMicrosocks) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  VORPEX_RIG_START(guarded, rig::SocksProxy::start());
  VORPEX_RIG_START(open, rig::SocksProxy::start(rig::ProxyOptions{.authenticate = false}));
  // The SOCKS texts differ by stage: no credentials fails at method choice with 0xff, while a
  // missing or wrong password fails at authentication.
  run_cases(ProxyConfig::Kind::socks5, guarded, open, sshd, closed_port(),
            {
                {"credentials", true, {"<good>", "<good>"}},
                {"open proxy", false, {}},
                {"credentials the open proxy does not need", false, {"<good>", "<good>"}},
                {"no credentials", true, {}, true, "SOCKS5 代理要求不支持的认证方式: 0xff"},
                {"user name without password", true, {"<good>", std::nullopt}, true, "SOCKS5 认证失败"},
                {"wrong password", true, {"<good>", "wrong"}, true, "SOCKS5 认证失败"},
                {"target refuses", false, {}, false, "SOCKS5 连接失败: 目标拒绝连接"},
            });
}

}  // namespace
}  // namespace vorpex::ssh
