// A running bridge on loopback with a table of test commands, and small blocking
// HTTP and WebSocket clients to talk to it.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "bridge/server.hpp"

namespace vorpex::bridge::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Owns the io_context, a one-thread pool and the Server; the constructor starts the server and
// runs io_ on two threads, so requests are handled concurrently with the test thread.
class RunningServer {
 public:
  // The work guard keeps io_.run from returning while the server is idle; a failed start is only
  // reported, and construction goes on.
  RunningServer(CommandTable& table, ServerOptions options = {})
      : work_(asio::make_work_guard(io_)), server_(io_.get_executor(), pool_.get_executor(), table, options) {
    auto started = server_.start();
    EXPECT_TRUE(started.has_value());
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Order matters: the server stops, the guard is released so io_ can run out, io_ is stopped and
  // its threads joined, and only then is the pool joined.
  ~RunningServer() {
    server_.stop();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.join();
  }
  Server& server() { return server_; }
  std::uint16_t port() const { return server_.port(); }
  // Origin and Host values the server accepts, built from the port it actually bound.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

 private:
  asio::thread_pool pool_{1};  // outlives io_, whose parked sockets hold strands of it
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Server server_;
  std::vector<std::thread> threads_;
};

struct HttpResult {
  unsigned status = 0;
  std::string body;
  std::string csp;
  std::string cache;
};

// Each request uses a new connection on a private io_context; prepare_payload sets Content-Length
// from the body. Errors from the read are not reported, and whatever was parsed is returned.
inline HttpResult http_request(std::uint16_t port, http::request<http::string_body> req) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  boost::system::error_code ec;
  http::read(stream, buffer, res, ec);
  return {res.result_int(), res.body(), std::string(res["Content-Security-Policy"]),
          std::string(res[http::field::cache_control])};
}

// Builds an HTTP/1.1 POST to /ipc/<command> with a valid Host; an empty token leaves out the
// Authorization header entirely.
inline http::request<http::string_body> ipc_request(const RunningServer& s, std::string_view command,
                                                     std::string body, std::string_view token) {
  http::request<http::string_body> req{http::verb::post, "/ipc/" + std::string(command), 11};
  req.set(http::field::host, s.host());
  req.set(http::field::content_type, "application/json");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + std::string(token));
  req.body() = std::move(body);
  return req;
}

// The page's end of a page socket, driven synchronously.
class PageClient {
 public:
  PageClient(std::uint16_t port, std::string origin, std::string host = {}) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // The decorator sets the Origin header on the upgrade request.
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      r.set(http::field::origin, origin);
    }));
    ws_.handshake(host.empty() ? "127.0.0.1:" + std::to_string(port) : host, "/ws", ec_);
  }
  const boost::system::error_code& handshake_error() const { return ec_; }

  // Every message is sent as text JSON; the client never sends binary frames.
  void send(const json::value& v) {
    ws_.text(true);
    ws_.write(asio::buffer(json::serialize(v)));
  }
  // The next message; null when the socket closed.
  std::optional<std::string> read(bool* binary = nullptr) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    // got_binary tells a channel frame from a JSON message.
    if (binary) *binary = ws_.got_binary();
    return beast::buffers_to_string(buffer.data());
  }
  // A closed socket fails the expectation and yields an empty object, so the test goes on to
  // report its own mismatch.
  json::object read_json() {
    auto m = read();
    EXPECT_TRUE(m.has_value());
    return m ? json::parse(*m).as_object() : json::object{};
  }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  boost::system::error_code ec_;
};

}  // namespace vorpex::bridge::testing
