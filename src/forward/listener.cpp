// Binding a forward's listening socket and accepting on it under the listener's mutex.
#include "forward/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace vorpex::forward::detail {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The backlog the forward's users get before their connections are refused.
constexpr int kBacklog = 128;

Result<tcp::acceptor> open_bound(const asio::any_io_executor& ex, std::uint16_t port) {
  tcp::acceptor acceptor(ex);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  auto failed = [&] { return errors::connection(fmt::format("无法监听本地端口 {}: {}", port, ec.message())); };
  if (acceptor.open(endpoint.protocol(), ec); ec) return failed();
#ifndef _WIN32
  // Lets a stopped forward's port be bound again at once, while connections accepted on
  // it still run or linger in TIME_WAIT; a port that is listening stays refused. (On
  // Windows the same option would let two listeners share a port.)
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return failed();
#endif
  if (acceptor.bind(endpoint, ec); ec) return failed();
  if (acceptor.listen(kBacklog, ec); ec) return failed();
  return acceptor;
}

}  // namespace

Result<std::shared_ptr<Listener>> Listener::bind(const asio::any_io_executor& ex, std::uint16_t port) {
  auto acceptor = open_bound(ex, port);
  if (!acceptor) return tl::unexpected(acceptor.error());
  boost::system::error_code ec;
  const auto bound = acceptor->local_endpoint(ec);
  if (ec) return errors::connection(fmt::format("无法监听本地端口 {}: {}", port, ec.message()));
  return std::make_shared<Listener>(std::move(*acceptor), bound.port());
}

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> Listener::accept() {
  auto token = asio::as_tuple(asio::use_awaitable);
  return asio::async_initiate<decltype(token), void(boost::system::error_code, tcp::socket)>(
      [this](auto handler) {
        // On a closed acceptor this completes at once with "bad descriptor".
        std::lock_guard lock(mutex_);
        acceptor_.async_accept(std::move(handler));
      },
      token);
}

void Listener::close() {
  std::lock_guard lock(mutex_);
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

}  // namespace vorpex::forward::detail
