// A dynamic forward's relay: the SOCKS handshake on the accepted socket, the direct-tcpip
// channel to the target it names, the answer, then the same copying as a local forward.
#include <array>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/log.hpp"
#include "forward/relay.hpp"
#include "forward/socks_protocol.hpp"

namespace vorpex::forward::detail {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kLog = "vorpex::forward";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Bytes the client has sent that no parse has consumed yet.
using Pending = std::vector<std::uint8_t>;

// Reads more of the client's bytes into `pending`; false at its end or on an error.
asio::awaitable<bool> read_more(tcp::socket& local, Pending& pending) {
  std::array<std::uint8_t, 512> chunk;
  auto [ec, n] = co_await local.async_read_some(asio::buffer(chunk), kTuple);
  if (ec || n == 0) co_return false;
  pending.insert(pending.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  co_return true;
}

asio::awaitable<bool> send(tcp::socket& local, const std::vector<std::uint8_t>& bytes) {
  auto [ec, n] = co_await asio::async_write(local, asio::buffer(bytes), kTuple);
  co_return !ec;
}

// Reads until `parse` is no longer waiting for bytes.
template <class Parsed>
asio::awaitable<Parsed> read_parsed(tcp::socket& local, Pending& pending, Parsed (*parse)(ByteView)) {
  for (;;) {
    Parsed parsed = parse(pending);
    if (!std::holds_alternative<socks::NeedMore>(parsed)) co_return parsed;
    const bool read = co_await read_more(local, pending);
    if (!read) co_return socks::Malformed{};
  }
}

void consume(Pending& pending, std::size_t n) { pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n)); }

// SOCKS5's method selection: only "no authentication" is offered on the loopback listener.
asio::awaitable<bool> select_method(tcp::socket& local, Pending& pending) {
  auto parsed = co_await read_parsed(local, pending, &socks::parse_greeting);
  const auto* greeting = std::get_if<socks::Greeting>(&parsed);
  if (!greeting) co_return false;
  consume(pending, greeting->size);
  const auto reply = socks::greeting_reply(greeting->no_auth_offered);
  const bool sent = co_await send(local, reply);
  co_return sent && greeting->no_auth_offered;
}

// The client's CONNECT request; anything else is answered with its refusal and ends here.
asio::awaitable<std::optional<socks::Request>> read_request(tcp::socket& local, Pending& pending) {
  // Each co_await stands alone: g++ 12 miscompiles some inside larger expressions.
  if (pending.empty()) {
    const bool read = co_await read_more(local, pending);
    if (!read) co_return std::nullopt;
  }
  const bool v5 = pending[0] == 5;
  if (v5) {
    const bool selected = co_await select_method(local, pending);
    if (!selected) co_return std::nullopt;
  }
  const auto parse = v5 ? &socks::parse_socks5_request : &socks::parse_socks4_request;
  auto parsed = co_await read_parsed(local, pending, parse);
  if (const auto* refused = std::get_if<socks::Refused>(&parsed)) {
    const auto reply = socks::request_reply(5, refused->reply);
    co_await send(local, reply);
    co_return std::nullopt;
  }
  auto* request = std::get_if<socks::Request>(&parsed);
  if (!request) co_return std::nullopt;
  consume(pending, request->size);
  if (!request->is_connect()) {
    const auto reply = socks::request_reply(request->version, socks::kCommandNotSupported);
    co_await send(local, reply);
    co_return std::nullopt;
  }
  co_return std::move(*request);
}

asio::awaitable<void> socks_relay(tcp::socket local, std::shared_ptr<ssh::Connection> connection) {
  Pending pending;
  auto request = co_await read_request(local, pending);
  boost::system::error_code ignored;
  if (!request) {
    local.close(ignored);
    co_return;
  }
  auto channel = co_await connection->open_direct_tcpip(request->host, request->port, "127.0.0.1", 0);
  if (!channel) {
    if (channel.error().kind != AppError::Kind::cancelled) log::warn(kLog, "打开转发通道失败: {}", reason(channel.error()));
    const auto refusal = socks::request_reply(request->version, socks::kGeneralFailure);
    co_await send(local, refusal);
    local.close(ignored);
    co_return;
  }
  const auto granted = socks::request_reply(request->version, socks::kSucceeded);
  bool ready = co_await send(local, granted);
  // A client that did not wait for the answer has its first bytes here already.
  if (ready && !pending.empty()) {
    auto written = co_await channel->write(ByteView(pending));
    ready = written.has_value();
  }
  if (ready) {
    if (auto copied = co_await copy_both_ways(local, *channel); !copied) {
      log::debug(kLog, "转发通道结束: {}", copied.error().display());
    }
  }
  local.close(ignored);
}

}  // namespace

void RelayGroup::spawn_socks(tcp::socket local, std::shared_ptr<ssh::Connection> connection) {
  const auto ex = local.get_executor();
  launch(ex, socks_relay(std::move(local), std::move(connection)));
}

}  // namespace vorpex::forward::detail
