// A page for the benchmarks that go through the product's own path: one WebSocket to the
// bridge with the launch's token, calls, stream channels, and data frames acknowledged as
// they arrive, as the interface does.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "core/json.hpp"

namespace vorpex::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A page: one WebSocket, calls, channels, and data frames acknowledged as they arrive.
class Page {
 public:
  Page(std::uint16_t port, const std::string& token) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    // As a browser does.
    beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true));
    const std::string origin = fmt::format("http://127.0.0.1:{}", port);
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
    ws_.handshake(fmt::format("127.0.0.1:{}", port), "/ws");
    send(json::object{{"op", "hello"}, {"token", token}});
  }

  std::int64_t open_channel() {
    send(json::object{{"op", "channel"}});
    for (;;) {
      auto m = next();
      if (!m.binary) return json::parse(m.data).at("id").as_int64();
    }
  }
  std::int64_t send_call(std::string_view cmd, json::object args) {
    send(json::object{{"op", "call"}, {"id", ++last_call_}, {"cmd", cmd}, {"args", std::move(args)}});
    return last_call_;
  }
  json::value call(std::string_view cmd, json::object args = {}) {
    const auto id = send_call(cmd, std::move(args));
    for (;;) {
      auto m = next();
      if (m.binary) continue;
      auto reply = json::parse(m.data).as_object();
      // Events carry no id.
      if (!reply.contains("id") || reply.at("id").as_int64() != id) continue;
      if (!reply.at("ok").as_bool()) die(fmt::format("{}: {}", cmd, json::serialize(reply.at("error"))));
      return reply.at("value");
    }
  }
  void write(const std::string& session, std::string_view text) {
    json::array bytes;
    for (unsigned char c : text) bytes.push_back(c);
    send_call("terminal_write", {{"sessionId", session}, {"data", std::move(bytes)}});
  }

  struct Message {
    bool binary;
    std::string data;
  };
  // The next message; a data frame is acknowledged before it is returned.
  Message next() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    Message m{ws_.got_binary(), beast::buffers_to_string(buffer.data())};
    if (m.binary && m.data.size() > 4 && m.data[4] == 0) {
      std::uint32_t channel = 0;
      std::memcpy(&channel, m.data.data(), 4);
      send(json::object{{"op", "ack"}, {"channel", channel}, {"bytes", m.data.size() - 5}});
    }
    return m;
  }
  // Data-frame payload of `channel` until `marker` has arrived; returns its byte count.
  std::uint64_t read_until(std::int64_t channel, const std::string& marker) {
    std::uint64_t bytes = 0;
    std::string tail;
    for (;;) {
      auto m = next();
      if (!m.binary || m.data.size() < 5 || m.data[4] != 0 || m.data[0] != static_cast<char>(channel)) continue;
      bytes += m.data.size() - 5;
      tail += m.data.substr(5);
      if (tail.find(marker) != std::string::npos) return bytes;
      if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
    }
  }

 private:
  void send(const json::value& v) {
    ws_.text(true);
    ws_.write(asio::buffer(json::serialize(v)));
  }

  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  std::int64_t last_call_ = 0;
};

}  // namespace vorpex::bench
