// The proxy handshakes against scripted loopback proxies that send fixed bytes, for the
// faults a real proxy never produces, and the reply parsers fed at awkward boundaries.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "ssh/proxy.hpp"
#include "ssh/proxy_protocol.hpp"

namespace vorpex::ssh {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace std::string_literals;
// Completion handler that returns the error code in a tuple instead of throwing, so the coroutines
// below can branch on it.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// A proxy that answers with fixed bytes: on accepting, it sends its whole script, stops
// sending, and records what the client sent until the client closes.
class ScriptedProxy {
 public:
  // Port 0 lets the system pick a free loopback port. serve is spawned at once, but it runs only
  // while io runs.
  ScriptedProxy(asio::io_context& io, std::string script)
      : acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), script_(std::move(script)) {
    asio::co_spawn(io, serve(), asio::detached);
  }
  // Read after construction, so that the client can be pointed at the chosen port.
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  const std::string& received() const { return received_; }
  bool client_closed() const { return client_closed_; }

 private:
  // Serves one connection only; if the accept fails it returns without setting client_closed_.
  asio::awaitable<void> serve() {
    auto [aec, peer] = co_await acceptor_.async_accept(kAsTuple);
    if (aec) co_return;
    // The script is written whole, then the send side is shut down, so after the script the client
    // reads end of file.
    co_await asio::async_write(peer, asio::buffer(script_), kAsTuple);
    peer.shutdown(tcp::socket::shutdown_send);
    char buffer[4096];
    // Records everything the client sends, until its close or another error ends the loop.
    for (;;) {
      auto [ec, n] = co_await peer.async_read_some(asio::buffer(buffer), kAsTuple);
      // n is appended before ec is checked, so bytes that arrive together with an error are still
      // recorded.
      received_.append(buffer, n);
      if (ec) break;
    }
    // Set only once the read loop has ended, so it shows that the client let go of its socket.
    client_closed_ = true;
  }

  tcp::acceptor acceptor_;
  std::string script_;
  std::string received_;
  bool client_closed_ = false;
};

// Runs `task` to its end on `io`, with the proxies it talks to.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  // use_future hands back the task's result or its exception through future.get().
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  // run returns only when no work is left: the task has ended and every ScriptedProxy has seen its
  // client close.
  io.run();
  // restart lets the same io_context be run again.
  io.restart();
  return future.get();
}

// Opens the tunnel, then reads everything the proxy sends through it until it stops.
asio::awaitable<Result<std::string>> tunnel_and_read(ProxyConfig proxy, std::string host, std::uint16_t port) {
  // The tunnel is opened on the coroutine's own executor, the io_context driving the test.
  auto socket = co_await open_proxy_tunnel(co_await asio::this_coro::executor, proxy, host, port);
  // A failed tunnel passes its AppError on unchanged.
  if (!socket) co_return tl::unexpected(socket.error());
  std::string tunnel;
  char buffer[256];
  // Reads until an error, normally the end of file that follows the proxy's shutdown of its send
  // side; the socket then closes when the coroutine ends.
  for (;;) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), kAsTuple);
    // Bytes from a read that also reports an error are kept.
    tunnel.append(buffer, n);
    if (ec) break;
  }
  co_return tunnel;
}

// Every handshake failure is reported in this one format: the proxy's address, the target, then
// the reason.
std::string wrapped(std::uint16_t proxy_port, std::string_view host, std::uint16_t port, std::string_view reason) {
  return fmt::format("经代理 127.0.0.1:{} 连接 {}:{} 失败 — {}", proxy_port, host, port, reason);
}

// The Basic credential is base64 of "user:password" exactly as given, so a colon in the password
// stays in it.
std::string basic(std::string_view credentials) { return base64::encode(as_bytes(credentials)); }

// The exact bytes of the CONNECT request. The authority appears in both the request line and the
// Host header, and extra headers go before the closing blank line.
std::string connect_request(std::string_view authority, std::string_view extra = "") {
  return fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\nProxy-Connection: keep-alive\r\n{1}\r\n",
                     authority, extra);
}

// One scripted exchange: the proxy kind, the credentials and target the client uses, and what each
// side must see.
struct ScriptCase {
  const char* name;
  ProxyConfig::Kind kind;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string target_host;
  std::string script;         // all the proxy sends, tunnel bytes included
  std::string expect_sent;    // all the client must have sent
  std::string expect_reason;  // empty: the tunnel opens
  std::string expect_tunnel;  // what the caller reads first through an open tunnel
};

// Short names for the table below.
constexpr auto http = ProxyConfig::Kind::http;
constexpr auto socks5 = ProxyConfig::Kind::socks5;
constexpr std::uint16_t kTargetPort = 2222;  // 0x08ae

// Requests the SOCKS5 cases expect from the client; the connect request names example.com and ends
// with kTargetPort in network order.
const std::string kSocksConnectDomain = "\x05\x01\x00\x03\x0b" "example.com\x08\xae"s;
const std::string kSocksNoAuth = "\x05\x01\x00"s;
const std::string kSocksUserAuth = "\x05\x02\x00\x02"s;

TEST(ProxyTunnel, ScriptedProxiesAnswerAsTheirBytesSay) {
  // 300 characters cannot fit a SOCKS5 domain, whose length is one byte.
  const std::string long_host(300, 'h');
  // Rows with an empty expect_sent are refused before the client writes anything; the "End of
  // file" rows end while the proxy is still mid-reply.
  const ScriptCase cases[] = {
      // HTTP CONNECT
      {"http/1.0 200 with tunnel bytes in the same segment", http, {}, {}, "example.com",
       "HTTP/1.0 200 Connection established\r\n\r\nSSH-2.0-x\r\n", connect_request("example.com:2222"), "",
       "SSH-2.0-x\r\n"},
      {"2xx with headers", http, {}, {}, "example.com",
       "HTTP/1.1 204 OK\r\nVia: x\r\nX-A: b\r\n\r\n\r\n\r\ntail", connect_request("example.com:2222"), "",
       "\r\n\r\ntail"},
      {"basic credentials", http, "user", "pa:ss", "example.com", "HTTP/1.1 200 OK\r\n\r\n",
       connect_request("example.com:2222", "Proxy-Authorization: Basic " + basic("user:pa:ss") + "\r\n"), "", ""},
      {"user without password sends no credentials", http, "user", {}, "example.com", "HTTP/1.1 200 OK\r\n\r\n",
       connect_request("example.com:2222"), "", ""},
      {"ipv6 target in brackets", http, {}, {}, "fe80::1", "HTTP/1.1 200 OK\r\n\r\n",
       connect_request("[fe80::1]:2222"), "", ""},
      {"407 refuses with the status line", http, {}, {}, "example.com",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       connect_request("example.com:2222"), "HTTP 代理拒绝连接: HTTP/1.1 407 Proxy Authentication Required", ""},
      {"closed before the blank line", http, {}, {}, "example.com", "HTTP/1.1 200 OK\r\n",
       connect_request("example.com:2222"), "代理在返回 CONNECT 响应前关闭了连接", ""},
      {"20000 header bytes", http, {}, {}, "example.com", std::string(20000, 'a'),
       connect_request("example.com:2222"), "代理响应头过长", ""},
      {"header line breaks in the target are refused", http, {}, {}, "evil\r\nX-Injected: 1", "",
       "", "目标主机名含有控制字符或空白，无法写入 CONNECT 请求", ""},
      // SOCKS5
      {"no authentication, IPv4 bound address", socks5, {}, {}, "example.com",
       "\x05\x00"s "\x05\x00\x00\x01" "\x7f\x00\x00\x01\x30\x39" "TUNNEL"s, kSocksNoAuth + kSocksConnectDomain, "",
       "TUNNEL"},
      {"domain bound address", socks5, {}, {}, "example.com",
       "\x05\x00"s "\x05\x00\x00\x03\x05proxy\x30\x39" "TUNNEL"s, kSocksNoAuth + kSocksConnectDomain, "", "TUNNEL"},
      {"IPv6 bound address", socks5, {}, {}, "example.com",
       "\x05\x00"s "\x05\x00\x00\x04" + std::string(16, '\x01') + "\x30\x39TUNNEL",
       kSocksNoAuth + kSocksConnectDomain, "", "TUNNEL"},
      {"user name and password", socks5, "user", "secret", "example.com",
       "\x05\x02" "\x01\x00" "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s,
       kSocksUserAuth + "\x01\x04user\x06secret"s + kSocksConnectDomain, "", ""},
      {"user name without password sends an empty one", socks5, "user", {}, "example.com",
       "\x05\x02" "\x01\x00" "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s,
       kSocksUserAuth + "\x01\x04user\x00"s + kSocksConnectDomain, "", ""},
      {"credentials offered, none needed", socks5, "user", "secret", "example.com",
       "\x05\x00" "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s, kSocksUserAuth + kSocksConnectDomain, "", ""},
      {"ipv6 target as 16 bytes", socks5, {}, {}, "2001:db8::1",
       "\x05\x00" "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s,
       kSocksNoAuth + "\x05\x01\x00\x04\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01\x08\xae", "", ""},
      {"not a SOCKS5 proxy", socks5, {}, {}, "example.com", "\x04\x5a"s, kSocksNoAuth, "代理不是 SOCKS5 服务",
       ""},
      {"method 0xff", socks5, "user", "secret", "example.com", "\x05\xff"s, kSocksUserAuth,
       "SOCKS5 代理要求不支持的认证方式: 0xff", ""},
      {"user name and password not offered", socks5, {}, {}, "example.com", "\x05\x02"s, kSocksNoAuth,
       "SOCKS5 代理要求不支持的认证方式: 0x02", ""},
      {"wrong password", socks5, "user", "wrong", "example.com", "\x05\x02\x01\x01"s,
       kSocksUserAuth + "\x01\x04user\x05wrong"s, "SOCKS5 认证失败", ""},
      {"user name too long", socks5, std::string(256, 'u'), "p", "example.com", "\x05\x02"s, kSocksUserAuth,
       "SOCKS5 用户名或密码过长", ""},
      {"reply code 5", socks5, {}, {}, "example.com", "\x05\x00\x05\x05\x00\x01"s,
       kSocksNoAuth + kSocksConnectDomain, "SOCKS5 连接失败: 目标拒绝连接", ""},
      {"reply code 9", socks5, {}, {}, "example.com", "\x05\x00\x05\x09\x00\x01"s,
       kSocksNoAuth + kSocksConnectDomain, "SOCKS5 连接失败: 未知错误", ""},
      {"reply with a wrong version", socks5, {}, {}, "example.com", "\x05\x00\x04\x00\x00\x01"s,
       kSocksNoAuth + kSocksConnectDomain, "SOCKS5 响应格式错误", ""},
      {"unknown bound address type", socks5, {}, {}, "example.com", "\x05\x00\x05\x00\x00\x07"s,
       kSocksNoAuth + kSocksConnectDomain, "SOCKS5 响应地址类型未知: 0x07", ""},
      {"closed in the middle of the bound address", socks5, {}, {}, "example.com",
       "\x05\x00\x05\x00\x00\x03\x09pro"s, kSocksNoAuth + kSocksConnectDomain, "End of file", ""},
      {"closed in the middle of the method choice", socks5, {}, {}, "example.com", "\x05"s, kSocksNoAuth,
       "End of file", ""},
      {"host of 300 characters", socks5, {}, {}, long_host, "\x05\x00"s, kSocksNoAuth,
       "SOCKS5 无法表示目标地址: " + long_host, ""},
      {"scoped ipv6 target", socks5, {}, {}, "fe80::1%lo", "\x05\x00"s, kSocksNoAuth,
       "SOCKS5 无法表示目标地址: fe80::1%lo", ""},
  };
  // Each case gets its own io_context and proxy, so no state carries over between rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    ScriptedProxy proxy(io, c.script);
    const ProxyConfig config{.host = "127.0.0.1", .username = c.username, .password = c.password,
                             .port = proxy.port(), .kind = c.kind};
    // The target port is the same in every row and appears in the expected SOCKS5 bytes.
    const auto result = run(io, tunnel_and_read(config, c.target_host, kTargetPort));
    // An empty reason means the tunnel must open, and its first bytes must match.
    if (c.expect_reason.empty()) {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(*result, c.expect_tunnel);
    } else {
      ASSERT_FALSE(result);
      // Both the error kind and the full wrapped text are compared.
      EXPECT_EQ(result.error(),
                (AppError{AppError::Kind::connection, wrapped(proxy.port(), c.target_host, kTargetPort, c.expect_reason)}));
    }
    // The client's exact bytes are checked on failure too, so nothing is written after a refusal.
    EXPECT_EQ(proxy.received(), c.expect_sent);
    // The client has closed its socket in every row, failures included.
    EXPECT_TRUE(proxy.client_closed());
  }
}

TEST(ProxyTunnel, UnreachableProxyFailsWithTheSocketError) {
  asio::io_context io;
  std::uint16_t port = 0;
  {
    // The acceptor closes at the end of this scope, so nothing listens on the port and the connect
    // is refused.
    tcp::acceptor closed(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = closed.local_endpoint().port();
  }
  const ProxyConfig config{.host = "127.0.0.1", .port = port, .kind = socks5};
  const auto result = run(io, tunnel_and_read(config, "example.com", kTargetPort));
  ASSERT_FALSE(result);
  // Only the detail is compared here; the reason is the socket's own error text.
  EXPECT_EQ(result.error().detail, wrapped(port, "example.com", kTargetPort, "Connection refused"));
}

// The caller bounds an attempt by racing it against its deadline: the losing tunnel must
// end at once and close its socket.
TEST(ProxyTunnel, DeadlineCancelsAStalledHandshakeAndClosesTheSocket) {
  using namespace asio::experimental::awaitable_operators;
  for (auto kind : {http, socks5}) {
    SCOPED_TRACE(kind == http ? "http" : "socks5");
    asio::io_context io;
    // A proxy that stops sending mid-reply, and keeps the connection open: never ends by itself.
    tcp::acceptor mute(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::optional<tcp::socket> held;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto [ec, peer] = co_await mute.async_accept(kAsTuple);
      // The accepted socket is kept open past the coroutine, so the test can read what the client
      // sent.
      if (!ec) held = std::move(peer);
    }, asio::detached);
    const ProxyConfig config{.host = "127.0.0.1", .port = mute.local_endpoint().port(), .kind = kind};
    const auto started = std::chrono::steady_clock::now();
    const auto winner = run(io, [&]() -> asio::awaitable<std::size_t> {
      asio::steady_timer deadline(co_await asio::this_coro::executor, 200ms);
      // With || the first operation to finish wins and the other is cancelled; the result is a
      // variant whose index says which one won.
      const auto raced = co_await (open_proxy_tunnel(co_await asio::this_coro::executor, config, "example.com", 22) ||
                                   deadline.async_wait(asio::use_awaitable));
      co_return raced.index();
    }());
    // Index 1 is the timer: the stalled handshake must not finish first.
    EXPECT_EQ(winner, 1u);
    // A generous bound that still fails if cancellation waited for the socket.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_TRUE(held);
    char byte;
    boost::system::error_code ec;
    // A blocking read on the held socket, since io is no longer running; it reaches end of file
    // only if the cancelled tunnel closed its socket, and would block otherwise.
    held->read_some(asio::buffer(&byte, 1), ec);  // the request, then end of file
    std::string sent;
    while (!ec) {
      sent += byte;
      held->read_some(asio::buffer(&byte, 1), ec);
    }
    EXPECT_EQ(ec, asio::error::eof);
    // The request was written before the stall, so some bytes must have arrived.
    EXPECT_FALSE(sent.empty());
  }
}

// Chunk boundaries the kernel decides: the terminator split across looks at the socket,
// and the size limit counted exactly.
TEST(HttpConnectReply, FindsTheTerminatorAcrossChunksAndLeavesTheRest) {
  proxy::HttpConnectReply reply;
  // take returns how many bytes it consumed: all 18 here, the last being the "\r" that begins the
  // final "\r\n".
  EXPECT_EQ(reply.take("HTTP/1.1 200 OK\r\n\r"), 18u);
  EXPECT_FALSE(reply.complete());
  // Only the "\n" that completes the terminator is consumed; "SSH-2.0-" is left for the tunnel.
  EXPECT_EQ(reply.take("\nSSH-2.0-"), 1u);
  ASSERT_TRUE(reply.complete());
  EXPECT_TRUE(reply.verdict());
}

TEST(HttpConnectReply, LimitsTheHeaderTo16384Bytes) {
  proxy::HttpConnectReply at_limit;
  // 32 pieces of 512 bytes are 16384 header bytes, all accepted.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(at_limit.take(std::string(512, 'a')));
  // At the limit, the terminator is still accepted.
  EXPECT_EQ(at_limit.take("\r\n\r\n"), 4u);  // the terminator may still come

  proxy::HttpConnectReply over;
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(over.take(std::string(512, 'a')));
  // One more byte that is not a terminator takes the header over the limit.
  EXPECT_EQ(over.take("a"), tl::unexpected("代理响应头过长"s));
}

TEST(HttpConnectReply, AcceptsOnly2xxStatusLines) {
  struct Case {
    std::string header;
    std::optional<std::string> refusal;  // absent: accepted
  };
  // Only codes 200 through 299 pass; leading blanks and a tab are allowed, while overflowing,
  // non-digit and signed codes are refused with the status line as their reason.
  const Case cases[] = {
      {"HTTP/1.0 200 Connection established\r\n\r\n", {}},
      {"HTTP/1.1 299\r\n\r\n", {}},
      {"  HTTP/1.1\t200 OK\r\n\r\n", {}},
      {"HTTP/1.1 300 Multiple\r\n\r\n", "HTTP/1.1 300 Multiple"},
      {"HTTP/1.1 199 Early\r\n\r\n", "HTTP/1.1 199 Early"},
      {"HTTP/1.1 65736 OK\r\n\r\n", "HTTP/1.1 65736 OK"},
      {"HTTP/1.1 20x OK\r\n\r\n", "HTTP/1.1 20x OK"},
      {"HTTP/1.1 -200 OK\r\n\r\n", "HTTP/1.1 -200 OK"},
      {"HTTP/1.1\r\n\r\n", "HTTP/1.1"},
      {"\r\n\r\n", ""},
      {"HTTP/1.1 502 \xff\xfe\r\n\r\n", "HTTP/1.1 502 \xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    proxy::HttpConnectReply reply;
    // Nothing follows the terminator, so the whole header is consumed.
    ASSERT_EQ(reply.take(c.header), c.header.size());
    ASSERT_TRUE(reply.complete());
    // Invalid UTF-8 in the status line shows up as replacement characters in the refusal.
    if (c.refusal) {
      EXPECT_EQ(reply.verdict(), tl::unexpected("HTTP 代理拒绝连接: " + *c.refusal));
    } else {
      EXPECT_TRUE(reply.verdict());
    }
  }
}

// The tunnel code reads into a buffer of max_wanted bytes: the longest bound domain must fit.
TEST(Socks5Handshake, LongestBoundDomainFitsOneRead) {
  // No credentials, so the first step the proxy answers is the method choice.
  proxy::Socks5Handshake handshake("example.com", 22, std::nullopt, std::nullopt);
  // The method reply, the reply header naming a domain address, and that domain's length byte at
  // its maximum of 255.
  const std::uint8_t steps[][4] = {{5, 0}, {5, 0, 0, 3}, {255}};
  ASSERT_TRUE(handshake.receive(ByteView(steps[0], 2)));
  ASSERT_TRUE(handshake.receive(ByteView(steps[1], 4)));
  ASSERT_TRUE(handshake.receive(ByteView(steps[2], 1)));
  // After the largest length byte, the bytes still wanted equal max_wanted, so one read buffer of
  // that size is always enough.
  EXPECT_EQ(handshake.wanted(), proxy::Socks5Handshake::max_wanted);
  const Bytes bound(handshake.wanted(), 0);
  ASSERT_TRUE(handshake.receive(bound));
  // Once the bound address is read, nothing more is wanted and nothing is left to send.
  EXPECT_EQ(handshake.wanted(), 0u);
  EXPECT_TRUE(handshake.output().empty());
}

}  // namespace
}  // namespace vorpex::ssh
