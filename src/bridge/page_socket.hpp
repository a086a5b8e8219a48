// One page's WebSocket: hello, then calls with replies, channels with acknowledgements,
// and events, all in order on this socket's strand.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bridge/page_window.hpp"
#include "bridge/server_context.hpp"
#include "bridge/socket_message.hpp"
#include "bridge/stream_channel.hpp"
#include "core/strand.hpp"
#include "core/wakeup.hpp"

namespace vorpex::bridge {

class PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(boost::beast::tcp_stream stream, ServerContext& ctx);

  // Accepts the upgrade and serves the socket until it closes.
  boost::asio::awaitable<void> run(boost::beast::http::request<boost::beast::http::string_body> req);

  // Queues a text message; callable from any thread. With `spliced`, the message is
  // `message`, that JSON text and a closing brace.
  void send_text(std::string message, SharedText spliced = nullptr);
  // Closes the socket; callable from any thread.
  void shut();

 private:
  struct Outgoing {
    bool binary;
    std::string text;
    Bytes bytes;
    SharedText spliced;
  };

  boost::asio::awaitable<bool> await_hello();
  void handle(SocketMessage message);
  void handle_call(CallMessage message);
  void handle_channel_open();
  std::shared_ptr<StreamChannel> find_channel(std::uint64_t id);
  void enqueue(Outgoing message);        // on the strand
  std::optional<Outgoing> take_next();    // on the strand
  void window_moved();                    // on the strand
  boost::asio::awaitable<void> write_loop();
  void close_channels();
  Call make_call(std::string_view command);

  ServerContext& ctx_;
  Strand strand_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  // Synchronous calls of this page run one at a time, in arrival order.
  Strand store_strand_;
  std::deque<Outgoing> texts_;   // replies, events, channel ids
  std::deque<Outgoing> frames_;  // channel frames
  PageWindow window_;
  bool writing_ = false;
  bool held_ = false;  // the writer waits: frames queued, none within the page's window
  Wakeup resume_;      // wakes a held writer
  bool closed_ = false;
  std::mutex channels_mutex_;  // look-ups come from command bodies on other threads
  std::unordered_map<std::uint64_t, std::shared_ptr<StreamChannel>> channels_;
};

}  // namespace vorpex::bridge
