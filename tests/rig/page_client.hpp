// A page for the tests and benchmarks that go through the product's own path: one WebSocket
// to the bridge with the launch's token, calls, stream channels, and data frames acknowledged
// as they arrive, as the interface does; and the raw-body POST /ipc form of editor_save.
// A refused call or a broken socket throws std::runtime_error with the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "core/json.hpp"

namespace vorpex::rig {

namespace page_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
}  // namespace page_detail

// A page: one WebSocket, calls, channels, and data frames acknowledged as they arrive.
class Page {
 public:
  // Receives every data frame's payload, whichever call or read was waiting for a message.
  using DataHandler = std::function<void(std::int64_t channel, std::string_view payload)>;

  Page(std::uint16_t port, const std::string& token) : ws_(io_) {
    using namespace page_detail;
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    // As a browser does.
    beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true));
    const std::string origin = fmt::format("http://127.0.0.1:{}", port);
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
    ws_.handshake(fmt::format("127.0.0.1:{}", port), "/ws");
    send(json::object{{"op", "hello"}, {"token", token}});
  }

  void on_data(DataHandler handler) { on_data_ = std::move(handler); }

  std::int64_t open_channel() {
    send(json::object{{"op", "channel"}});
    for (;;) {
      auto m = next();
      if (m.binary) continue;
      auto message = json::parse(m.data).as_object();
      if (message.at("op") == "channel") return message.at("id").as_int64();
      keep_reply(message);
    }
  }
  std::int64_t send_call(std::string_view cmd, json::object args) {
    send(json::object{{"op", "call"}, {"id", ++last_call_}, {"cmd", cmd}, {"args", std::move(args)}});
    return last_call_;
  }
  // The reply to call `id`: its value, or its error's JSON text in `error`.
  struct Reply {
    bool ok = false;
    json::value value;
    std::string error;
  };
  // Replies to other calls that arrive meanwhile are kept for their own wait.
  Reply wait_reply(std::int64_t id) {
    for (;;) {
      if (auto kept = replies_.find(id); kept != replies_.end()) {
        auto reply = std::move(kept->second);
        replies_.erase(kept);
        return reply;
      }
      auto m = next();
      if (m.binary) continue;
      keep_reply(json::parse(m.data).as_object());
    }
  }
  // The text of call `id`'s reply as it arrived, not parsed: what the bridge delivers,
  // timed apart from the client's own parsing. Other messages are handled as by wait_reply.
  std::string wait_reply_text(std::int64_t id) {
    const std::string mine = fmt::format(R"({{"op":"reply","id":{},)", id);
    for (;;) {
      auto m = next();
      if (m.binary) continue;
      if (m.data.starts_with(mine)) return std::move(m.data);
      keep_reply(json::parse(m.data).as_object());
    }
  }
  json::value call(std::string_view cmd, json::object args = {}) {
    auto reply = wait_reply(send_call(cmd, std::move(args)));
    if (!reply.ok) throw std::runtime_error(fmt::format("{}: {}", cmd, reply.error));
    return std::move(reply.value);
  }
  std::int64_t write(const std::string& session, std::string_view text) {
    json::array bytes;
    for (unsigned char c : text) bytes.push_back(c);
    return send_call("terminal_write", {{"sessionId", session}, {"data", std::move(bytes)}});
  }

  struct Message {
    bool binary;
    std::string data;
  };
  // The next message; a data frame is acknowledged (and handed to the data handler) before
  // it is returned.
  Message next() {
    page_detail::beast::flat_buffer buffer;
    ws_.read(buffer);
    Message m{ws_.got_binary(), page_detail::beast::buffers_to_string(buffer.data())};
    if (m.binary && m.data.size() > 4 && m.data[4] == 0) {
      std::uint32_t channel = 0;
      std::memcpy(&channel, m.data.data(), 4);
      send(json::object{{"op", "ack"}, {"channel", channel}, {"bytes", m.data.size() - 5}});
      if (on_data_) on_data_(channel, std::string_view(m.data).substr(5));
    }
    return m;
  }
  // Takes what arrives until `deadline`, without waiting past it for a message that does not come.
  void pump_until(std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      if (page_detail::beast::get_lowest_layer(ws_).socket().available() > 0) {
        auto m = next();
        if (!m.binary) keep_reply(json::parse(m.data).as_object());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  // Data-frame payload of `channel` until `marker` has arrived; returns its byte count.
  std::uint64_t read_until(std::int64_t channel, const std::string& marker) {
    std::uint64_t bytes = 0;
    std::string tail;
    for (;;) {
      auto m = next();
      if (!m.binary || m.data.size() < 5 || m.data[4] != 0) continue;
      std::uint32_t id = 0;
      std::memcpy(&id, m.data.data(), 4);
      if (id != channel) continue;
      bytes += m.data.size() - 5;
      tail += m.data.substr(5);
      if (tail.find(marker) != std::string::npos) return bytes;
      if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
    }
  }

 private:
  // Events are not kept.
  void keep_reply(const json::object& message) {
    if (message.at("op") != "reply") return;
    replies_[message.at("id").as_int64()] = message.at("ok").as_bool()
                                                ? Reply{true, message.at("value"), {}}
                                                : Reply{false, nullptr, json::serialize(message.at("error"))};
  }
  void send(const json::value& v) {
    ws_.text(true);
    ws_.write(page_detail::asio::buffer(json::serialize(v)));
  }

  page_detail::asio::io_context io_;
  page_detail::websocket::stream<page_detail::beast::tcp_stream> ws_;
  std::int64_t last_call_ = 0;
  DataHandler on_data_;
  std::map<std::int64_t, Reply> replies_;
};

// POST /ipc/<command> with a raw body and the Base64 metadata header, as the editor saves.
struct RawReply {
  unsigned status = 0;
  std::string body;
};

inline RawReply post_raw(std::uint16_t port, const std::string& token, std::string_view command,
                         const std::string& meta_base64, std::string body) {
  using namespace page_detail;
  namespace http = beast::http;
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect({asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req{http::verb::post, fmt::format("/ipc/{}", command), 11};
  req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
  req.set(http::field::origin, fmt::format("http://127.0.0.1:{}", port));
  req.set(http::field::authorization, "Bearer " + token);
  req.set(http::field::content_type, "application/octet-stream");
  req.set("x-vorpex-meta", meta_base64);
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return {res.result_int(), res.body()};
}

}  // namespace vorpex::rig
