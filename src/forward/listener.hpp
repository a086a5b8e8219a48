// The listening socket of one forward, on 127.0.0.1. Its accept loop runs on the
// connection's strand while stop commands close it from any thread, so every touch of
// the acceptor is serialised by a mutex; close() has freed the port when it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/error.hpp"

namespace vorpex::forward::detail {

class Listener {
 public:
  // Binds 127.0.0.1:`port` (0 picks a free port) with the listen backlog of 128; accepted
  // sockets run on `ex`. Fails with the connection error "无法监听本地端口 {}: {}".
  static Result<std::shared_ptr<Listener>> bind(const boost::asio::any_io_executor& ex, std::uint16_t port);

  explicit Listener(boost::asio::ip::tcp::acceptor acceptor, std::uint16_t port)
      : acceptor_(std::move(acceptor)), port_(port) {}

  // The port actually bound.
  std::uint16_t port() const { return port_; }

  // The next connection; after close() an error (operation aborted or bad descriptor).
  boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept();

  // Runs `body` while holding off close(); false (without running it) once closed. A
  // relay handed over inside `body` is therefore seen by whoever closes afterwards.
  template <class F>
  bool while_open(F&& body) {
    std::lock_guard lock(mutex_);
    if (!acceptor_.is_open()) return false;
    body();
    return true;
  }

  // Any thread. The pending accept ends with "operation aborted".
  void close();

 private:
  std::mutex mutex_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
};

}  // namespace vorpex::forward::detail
