// The socket side of the proxy handshakes: resolving and connecting to the proxy, then
// driving the byte exchanges of proxy_protocol until the socket carries the tunnel.
#include "ssh/proxy.hpp"

#include <array>
#include <memory>
#include <cassert>
#include <span>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/log.hpp"
#include "ssh/proxy_protocol.hpp"

namespace vorpex::ssh {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::string_view kLog = "vorpex::ssh";
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

std::string_view kind_name(ProxyConfig::Kind kind) {
  return kind == ProxyConfig::Kind::http ? "HTTP" : "SOCKS5";
}

// An operation that finished just as the attempt was cancelled counts as cancelled, so that
// no further step starts after the deadline.
asio::awaitable<error_code> settled(error_code ec) {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return asio::error::operation_aborted;
  co_return ec;
}

// getaddrinfo cannot be interrupted, and the resolver delivers even a cancelled lookup only
// once it returns, which would hold a cancelled attempt past its deadline. So the lookup owns
// its resolver and outlives the attempt if it must; the attempt only waits for the answer.
asio::awaitable<tl::expected<tcp::resolver::results_type, error_code>> resolve(asio::any_io_executor ex,
                                                                               const std::string& host,
                                                                               std::uint16_t port) {
  struct Lookup {
    explicit Lookup(const asio::any_io_executor& ex) : resolver(ex), answer(ex, 1) {}
    tcp::resolver resolver;
    asio::experimental::concurrent_channel<void(error_code, tcp::resolver::results_type)> answer;
  };
  auto lookup = std::make_shared<Lookup>(ex);
  lookup->resolver.async_resolve(host, std::to_string(port),
                                 [lookup](error_code ec, tcp::resolver::results_type results) {
                                   lookup->answer.try_send(ec, std::move(results));
                                 });
  auto [ec, results] = co_await lookup->answer.async_receive(kAsTuple);
  ec = co_await settled(ec);
  if (ec == asio::error::operation_aborted) lookup->resolver.cancel();
  if (ec) co_return tl::unexpected(ec);
  co_return std::move(results);
}

// One attempt through the proxy; lives in the frame of open_proxy_tunnel.
class Tunnel {
 public:
  Tunnel(asio::any_io_executor ex, const ProxyConfig& proxy, std::string host, std::uint16_t port)
      : proxy_(proxy), host_(std::move(host)), port_(port), socket_(std::move(ex)) {}

  Task<tcp::socket> open() {
    if (auto connected = co_await connect(); !connected) co_return tl::unexpected(connected.error());
    Status shaken;
    if (proxy_.kind == ProxyConfig::Kind::http) {
      shaken = co_await http_connect();
    } else {
      shaken = co_await socks5_connect();
    }
    if (!shaken) co_return tl::unexpected(shaken.error());
    log::debug(kLog, "{} proxy {}:{} tunnels to {}:{}", kind_name(proxy_.kind), proxy_.host, proxy_.port,
               host_, port_);
    co_return std::move(socket_);
  }

 private:
  asio::awaitable<Status> connect() {
    auto resolved = co_await resolve(socket_.get_executor(), proxy_.host, proxy_.port);
    if (!resolved) co_return failure(resolved.error());
    const auto& results = *resolved;
    if (results.empty()) co_return failure("无法解析到任何地址");
    auto [cec, endpoint] = co_await asio::async_connect(socket_, results, kAsTuple);
    cec = co_await settled(cec);
    if (cec) co_return failure(cec);
    co_return Status{};
  }

  asio::awaitable<Status> http_connect() {
    auto request = proxy::http_connect_request(host_, port_, proxy_.username, proxy_.password);
    if (!request) co_return failure(request.error());
    auto written = co_await write(as_bytes(*request));
    OPENSSL_cleanse(request->data(), request->size());
    if (!written) co_return written;

    // Peeking, then consuming only the header's bytes, leaves whatever the proxy sent after
    // the blank line on the socket as the first bytes of the tunnel.
    proxy::HttpConnectReply reply;
    std::array<std::uint8_t, proxy::HttpConnectReply::chunk> chunk;
    while (!reply.complete()) {
      auto [ec, n] = co_await socket_.async_receive(asio::buffer(chunk), tcp::socket::message_peek, kAsTuple);
      ec = co_await settled(ec);
      if (ec && ec != asio::error::eof) co_return failure(ec);
      const auto taken = reply.take(as_text(std::span(chunk).first(ec ? 0 : n)));
      if (!taken) co_return failure(taken.error());
      if (auto read = co_await read_exact(std::span(chunk).first(*taken)); !read) co_return read;
    }
    if (auto verdict = reply.verdict(); !verdict) co_return failure(verdict.error());
    co_return Status{};
  }

  asio::awaitable<Status> socks5_connect() {
    proxy::Socks5Handshake handshake(host_, port_, proxy_.username, proxy_.password);
    std::array<std::uint8_t, proxy::Socks5Handshake::max_wanted> reply;
    while (handshake.wanted() > 0) {
      if (!handshake.output().empty()) {
        if (auto written = co_await write(handshake.output()); !written) co_return written;
      }
      assert(handshake.wanted() <= reply.size());
      const auto part = std::span(reply).first(handshake.wanted());
      if (auto read = co_await read_exact(part); !read) co_return read;
      if (auto step = handshake.receive(part); !step) co_return failure(step.error());
    }
    co_return Status{};
  }

  asio::awaitable<Status> write(ByteView bytes) {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), kAsTuple);
    ec = co_await settled(ec);
    if (ec) co_return failure(ec);
    co_return Status{};
  }

  // A reply cut short by the proxy closing fails with the runtime's end-of-file text.
  asio::awaitable<Status> read_exact(std::span<std::uint8_t> into) {
    auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(into.data(), into.size()), kAsTuple);
    ec = co_await settled(ec);
    if (ec) co_return failure(ec);
    co_return Status{};
  }

  tl::unexpected<AppError> failure(error_code ec) const {
    if (ec == asio::error::operation_aborted) return errors::cancelled();
    return failure(ec.message());
  }

  tl::unexpected<AppError> failure(std::string_view reason) const {
    return errors::connection(
        fmt::format("经代理 {}:{} 连接 {}:{} 失败 — {}", proxy_.host, proxy_.port, host_, port_, reason));
  }

  const ProxyConfig& proxy_;
  std::string host_;
  std::uint16_t port_;
  tcp::socket socket_;
};

}  // namespace

Task<tcp::socket> open_proxy_tunnel(asio::any_io_executor ex, const ProxyConfig& proxy,
                                    std::string target_host, std::uint16_t target_port) {
  // Cancellation shows as operation_aborted from the step in progress and becomes the
  // cancelled error, rather than an exception thrown at our next co_await.
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  Tunnel tunnel(std::move(ex), proxy, std::move(target_host), target_port);
  auto tunnelled = co_await tunnel.open();
  co_await asio::this_coro::throw_if_cancelled(throwing);
  co_return tunnelled;
}

}  // namespace vorpex::ssh
