// Test peers of the forwards: an echo server behind them and a blocking client in front.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "core/crypto.hpp"
#include "forward/auto_start.hpp"
#include "forward/forward_set.hpp"
#include "ssh_support.hpp"
#include "store/forward_rules.hpp"
#include "store/hosts.hpp"
#include "unit/store/host_store_fixture.hpp"

namespace vorpex::forward {

// How the tests see the relays a forward set still runs.
struct ForwardSetTestSeam {
  static std::size_t relays_running(const ForwardSet& set) { return set.relays_running(); }
};

}  // namespace vorpex::forward

namespace vorpex::forward::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using ssh::test::IoThread;

// A TCP server on 127.0.0.1 on its own thread, apart from the SSH engine's, that hands each
// connection to `serve_one`.
class LoopbackServer {
 public:
  using ServeOne = std::function<asio::awaitable<void>(tcp::socket)>;

  explicit LoopbackServer(ServeOne serve_one)
      : serve_one_(std::move(serve_one)), acceptor_(io_.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_.executor(), accept_loop(), asio::detached);
  }
  // Closes on the server's own thread and waits: a close still queued when the acceptor
  // is destroyed would act on a freed descriptor.
  ~LoopbackServer() { io_.run(close_acceptor()); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> close_acceptor() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    co_return;
  }
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), serve_one_(std::move(socket)), asio::detached);
    }
  }

  ServeOne serve_one_;
  IoThread io_;
  tcp::acceptor acceptor_;
};

// The far end of the forwards: an echo server that answers end of file with its own.
class EchoServer {
 public:
  EchoServer() : server_(&echo) {}
  std::uint16_t port() const { return server_.port(); }

 private:
  static asio::awaitable<void> echo(tcp::socket socket) {
    std::array<char, 65536> buffer;
    boost::system::error_code ec;
    for (;;) {
      const auto n = co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  LoopbackServer server_;
};

// A fresh store with one saved host, where forward rules are kept and read back as the
// automatic start reads them.
class StoredHost {
 public:
  StoredHost()
      : dir_(vorpex::testing::make_temp_dir()),
        db_(vorpex::testing::open_migrated(dir_ / "vorpex.db"), "数据库锁被占用"),
        key_(store::DataKey(crypto::random_bytes(crypto::kKeySize)), "保险库锁被占用"),
        vault_(db_, key_) {
    store::HostInput in;
    in.alias = "web";
    in.address = "127.0.0.1";
    in.auth_type = "agent";
    host_ = store::save_host(db_, vault_, in, std::nullopt).value();
  }
  ~StoredHost() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Result<std::int64_t> save(const store::Forward& rule) {
    auto db = db_.lock().value();
    return store::save_forward(*db, host_, rule);
  }
  Status exec(const std::string& sql) { return db_.lock().value()->exec(sql); }
  std::int64_t host() const { return host_; }
  Result<AutoStartList> load() {
    auto db = db_.lock().value();
    return load_auto_start(*db, host_);
  }

 private:
  std::filesystem::path dir_;
  Locked<store::Database> db_;
  Locked<store::DataKey> key_;
  store::Vault vault_;
  std::int64_t host_ = 0;
};

// A blocking client of a forward's local port; every read gives up after 20 s so that a
// relay that hangs fails the test instead of stalling it.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    timeval limit{20, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void send(const std::string& data) { asio::write(socket_, asio::buffer(data)); }
  void finish_sending() { socket_.shutdown(tcp::socket::shutdown_send); }
  // Up to `n` bytes, fewer only when the stream ended (or the read timed out).
  std::string receive(std::size_t n) {
    std::string out(n, '\0');
    boost::system::error_code ec;
    out.resize(asio::read(socket_, asio::buffer(out), ec));
    return out;
  }
  // Everything until the stream ends (or the read times out).
  std::string receive_all() {
    std::string out;
    boost::system::error_code ec;
    asio::read(socket_, asio::dynamic_buffer(out), ec);
    return out;
  }
  // Whether the other side ended the stream (end of file or reset) with nothing more.
  bool ended() {
    char byte;
    boost::system::error_code ec;
    const auto n = socket_.read_some(asio::buffer(&byte, 1), ec);
    return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

inline std::string pattern(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<char>(seed >> 24);
  }
  return out;
}

// Sends `data` from another thread while reading the echo here, so that neither side of
// a large exchange waits for the other; then ends the exchange cleanly.
inline std::string echo_through(std::uint16_t port, const std::string& data) {
  Client client(port);
  std::thread sender([&] {
    client.send(data);
    client.finish_sending();
  });
  auto echoed = client.receive(data.size());
  sender.join();
  if (!client.ended()) ADD_FAILURE() << "the relay did not pass the end of the stream on";
  return echoed;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vorpex::forward::test
