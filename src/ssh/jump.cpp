// The bridge between a jump host's direct-tcpip channel and a local socket pair.
#include "ssh/jump.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>

#include "core/spawn.hpp"
#include "platform/sockets.hpp"

namespace vorpex::ssh {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Large enough for whole SSH packets of the inner session in one read.
constexpr std::size_t kBridgeChunk = 64 * 1024;

// The inner session's bytes, towards the target.
asio::awaitable<void> to_channel(Channel& channel, StreamSocket& socket) {
  Bytes buffer(kBridgeChunk);
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), kAsTuple);
    if (ec || n == 0) co_return;
    const auto written = co_await channel.write(ByteView(buffer.data(), n));
    if (!written) co_return;
  }
}

// The target's bytes, towards the inner session; ends with the channel.
asio::awaitable<void> to_socket(Channel& channel, StreamSocket& socket) {
  for (;;) {
    auto event = co_await channel.next();
    if (!event) co_return;
    auto* data = std::get_if<Channel::Data>(&*event);
    if (data == nullptr) {
      if (std::holds_alternative<Channel::Eof>(*event) || std::holds_alternative<Channel::Closed>(*event)) co_return;
      continue;
    }
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(data->bytes), kAsTuple);
    if (ec) co_return;
  }
}

asio::awaitable<void> bridge(Channel channel, StreamSocket socket) {
  co_await (to_channel(channel, socket) || to_socket(channel, socket));
  boost::system::error_code ignored;
  socket.shutdown(asio::socket_base::shutdown_both, ignored);
  socket.close(ignored);
  co_await channel.close();
}

// The socket owns `native` from here on; when it cannot take it, it is closed here.
Result<StreamSocket> adopt(asio::any_io_executor ex, const asio::generic::stream_protocol& protocol,
                           platform::NativeSocket native) {
  StreamSocket socket(ex);
  boost::system::error_code ec;
  socket.assign(protocol, native, ec);
  if (!ec) return socket;
  platform::close_socket(native);
  return errors::connection(ec.message());
}

}  // namespace

Task<StreamSocket> open_jump_tunnel(asio::any_io_executor ex, std::shared_ptr<Connection> jump, std::string host,
                                    std::uint16_t port) {
  auto channel = co_await jump->open_direct_tcpip(std::move(host), port, "127.0.0.1", 0);
  if (!channel) co_return tl::unexpected(channel.error());

  auto pair = platform::connected_socket_pair();
  if (!pair) co_return errors::connection(pair.error().detail);
  const asio::generic::stream_protocol protocol(pair->family, pair->protocol);
  auto bridged = adopt(jump->strand(), protocol, pair->first);
  auto inner = adopt(ex, protocol, pair->second);
  if (!bridged || !inner) co_return tl::unexpected(bridged ? inner.error() : bridged.error());
  spawn_logged(jump->strand(), bridge(std::move(*channel), std::move(*bridged)), "jump host bridge");
  co_return std::move(*inner);
}

}  // namespace vorpex::ssh
