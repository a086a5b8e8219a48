// The page's socket: authentication by its first message, then ordered traffic.
#include "bridge/page_socket.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "core/log.hpp"
#include "core/spawn.hpp"

namespace vorpex::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::use_awaitable;

namespace {
constexpr std::string_view kLog = "vorpex::bridge";
}  // namespace

PageSocket::PageSocket(beast::tcp_stream stream, ServerContext& ctx)
    : ctx_(ctx),
      strand_(stream.get_executor()),
      ws_(std::move(stream)),
      store_strand_(asio::make_strand(ctx.store)),
      resume_(strand_) {}

asio::awaitable<void> PageSocket::run(beast::http::request<beast::http::string_body> req) {
  auto self = shared_from_this();
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(ctx_.options.max_body);
  // Each message leaves as one frame. Cut into 4 KiB frames (the library's default), a
  // terminal flood costs the browser a wake-up and a message per 4 KiB, which made its
  // socket, not the widget, the page's limit.
  ws_.auto_fragment(false);
  auto [ec] = co_await ws_.async_accept(req, asio::as_tuple(use_awaitable));
  if (ec) co_return;

  if (!co_await await_hello()) {
    log::debug(kLog, "socket closed: no valid hello");
    co_await ws_.async_close(websocket::close_code::policy_error, asio::as_tuple(use_awaitable));
    co_return;
  }
  {
    std::lock_guard lock(ctx_.pages_mutex);
    ctx_.pages.push_back(weak_from_this());
  }

  beast::flat_buffer buffer;
  for (;;) {
    auto [rec, n] = co_await ws_.async_read(buffer, asio::as_tuple(use_awaitable));
    if (rec) break;
    if (!ws_.got_text()) {
      buffer.consume(n);
      continue;
    }
    auto message = decode_socket_message(beast::buffers_to_string(buffer.data()));
    buffer.consume(n);
    if (std::holds_alternative<std::monostate>(message)) {
      log::debug(kLog, "ignored a malformed socket message");
      continue;
    }
    handle(std::move(message));
  }
  closed_ = true;
  resume_.notify();
  close_channels();
}

asio::awaitable<bool> PageSocket::await_hello() {
  // The page must name the token in its first message, and soon.
  asio::steady_timer deadline(strand_, ctx_.options.hello_timeout);
  deadline.async_wait([this](boost::system::error_code ec) {
    if (!ec) beast::get_lowest_layer(ws_).socket().close();
  });
  beast::flat_buffer buffer;
  auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(use_awaitable));
  deadline.cancel();
  if (ec || !ws_.got_text()) co_return false;
  co_return is_hello(beast::buffers_to_string(buffer.data()), ctx_.token);
}

void PageSocket::handle(SocketMessage message) {
  if (auto* call = std::get_if<CallMessage>(&message)) {
    handle_call(std::move(*call));
  } else if (std::holds_alternative<ChannelRequest>(message)) {
    handle_channel_open();
  } else if (const auto* ack = std::get_if<AckMessage>(&message)) {
    if (auto ch = find_channel(ack->channel)) ch->acknowledge(ack->bytes);
    window_.acknowledged(ack->channel, ack->bytes);
    window_moved();
  } else if (const auto* close = std::get_if<CloseMessage>(&message)) {
    std::shared_ptr<StreamChannel> ch;
    {
      std::lock_guard lock(channels_mutex_);
      if (auto it = channels_.find(close->channel); it != channels_.end()) {
        ch = std::move(it->second);
        channels_.erase(it);
      }
    }
    if (ch) ch->close();
    window_.closed(close->channel);
    window_moved();
  }
}

Call PageSocket::make_call(std::string_view command) {
  Call call;
  call.command = command;
  call.emit = [&ctx = ctx_](std::string_view name, json::value payload) { ctx.emit(name, payload); };
  call.channel = [weak = weak_from_this()](std::uint64_t id) -> std::shared_ptr<StreamChannel> {
    auto self = weak.lock();
    return self ? self->find_channel(id) : nullptr;
  };
  return call;
}

namespace {

// `{"op":"reply","id":…,"ok":false,"error":…}`, or for a success its head up to the value:
// `{"op":"reply","id":…,"ok":true,"value":`.
std::string reply_head(const json::value& id, const json::value* error) {
  json::object out{{"op", "reply"}, {"id", id}, {"ok", error == nullptr}};
  if (error != nullptr) out["error"] = *error;
  std::string text = json::serialize(out);
  if (error == nullptr) {
    text.pop_back();
    text += R"(,"value":)";
  }
  return text;
}

// Sends a call's outcome to its page, if the page is still there.
struct Replier {
  std::weak_ptr<PageSocket> page;
  json::value id;
  const Command* command;

  void operator()(const Reply& r) const {
    auto self = page.lock();
    if (!self) return;
    if (!r) return self->send_text(reply_head(id, &r.error()));
    // The value goes in as text: some commands write theirs without a document.
    std::string text = reply_head(id, nullptr);
    text += value_text(*command, *r);
    text += '}';
    self->send_text(std::move(text));
  }
  void operator()(TextReply r) const {
    auto self = page.lock();
    if (!self) return;
    if (!r) return self->send_text(reply_head(id, &r.error()));
    self->send_text(reply_head(id, nullptr), std::move(*r));
  }
};

}  // namespace

void PageSocket::handle_call(CallMessage message) {
  std::string name = std::move(message.command);
  json::object args = std::move(message.args);
  const Command* command = ctx_.table.find(name);
  const Replier reply{weak_from_this(), std::move(message.id), command};
  if (command == nullptr) {
    reply(Reply(tl::unexpected(json::value(unknown_command_text(name)))));
    return;
  }
  // The name must outlive the call; the table's key does.
  auto call = make_call(name);
  const auto executor = command->is_async ? asio::any_io_executor(strand_) : asio::any_io_executor(store_strand_);
  auto task_name = "command " + name;
  spawn_logged(
      executor,
      [&ctx = ctx_, command, call = std::move(call), args = std::move(args), reply, name = std::move(name)]()
          mutable -> asio::awaitable<void> {
        call.command = name;
        // A text a command wrote goes out shared, not copied into the reply: a listing of
        // thousands of hosts is megabytes.
        if (command->run_text) reply(run_text_command(*command, call, args));
        else reply(co_await run_command(ctx, *command, std::move(call), std::move(args)));
      },
      std::move(task_name));
}

void PageSocket::handle_channel_open() {
  const std::uint64_t id = ctx_.next_channel_id.fetch_add(1);
  auto channel = std::make_shared<StreamChannel>(id, strand_, [this, weak = weak_from_this()](Bytes frame) {
    if (auto self = weak.lock()) enqueue({true, {}, std::move(frame)});
  });
  {
    std::lock_guard lock(channels_mutex_);
    channels_.emplace(id, channel);
  }
  enqueue({false, json::serialize(json::object{{"op", "channel"}, {"id", id}}), {}});
}

std::shared_ptr<StreamChannel> PageSocket::find_channel(std::uint64_t id) {
  std::lock_guard lock(channels_mutex_);
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second;
}

void PageSocket::close_channels() {
  std::unordered_map<std::uint64_t, std::shared_ptr<StreamChannel>> gone;
  {
    std::lock_guard lock(channels_mutex_);
    gone.swap(channels_);
  }
  for (auto& [id, ch] : gone) ch->close();
}

void PageSocket::send_text(std::string message, SharedText spliced) {
  asio::dispatch(strand_, [self = shared_from_this(), m = std::move(message), spliced = std::move(spliced)]() mutable {
    self->enqueue({false, std::move(m), {}, std::move(spliced)});
  });
}

void PageSocket::shut() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    boost::system::error_code ec;
    beast::get_lowest_layer(self->ws_).socket().close(ec);
  });
}

void PageSocket::enqueue(Outgoing message) {
  if (closed_) return;
  const bool text = !message.binary;
  (text ? texts_ : frames_).push_back(std::move(message));
  if (writing_) {
    if (text && held_) resume_.notify();
    return;
  }
  writing_ = true;
  spawn_logged(strand_, [self = shared_from_this()] { return self->write_loop(); }, "page socket writer");
}

void PageSocket::window_moved() {
  if (held_) resume_.notify();
}

namespace {

// A binary message is the channel id (4 bytes, little-endian), the frame type, the payload.
std::uint64_t channel_of(const Bytes& message) {
  std::uint64_t id = 0;
  for (int i = 3; i >= 0; --i) id = (id << 8) | message[static_cast<std::size_t>(i)];
  return id;
}

std::size_t data_payload(const Bytes& message) { return message.size() > 4 && message[4] == 0 ? message.size() - 5 : 0; }

}  // namespace

// Replies, events and channel ids go ahead of channel frames: up to a window of every open
// channel's data may be queued, and a command's reply must not wait behind all of it. Frames
// leave only within the page's window; those of a channel the page closed are dropped, as the
// page would drop them unacknowledged.
std::optional<PageSocket::Outgoing> PageSocket::take_next() {
  std::deque<Outgoing>* queue = &texts_;
  if (texts_.empty()) {
    while (!frames_.empty() && !find_channel(channel_of(frames_.front().bytes))) frames_.pop_front();
    if (frames_.empty()) return std::nullopt;
    const auto payload = data_payload(frames_.front().bytes);
    if (!window_.allows(payload)) return std::nullopt;
    window_.sent(channel_of(frames_.front().bytes), payload);
    queue = &frames_;
  }
  Outgoing next = std::move(queue->front());
  queue->pop_front();
  return next;
}

asio::awaitable<void> PageSocket::write_loop() {
  while (!closed_) {
    auto next = take_next();
    if (!next) {
      if (frames_.empty()) break;
      held_ = true;
      co_await resume_.wait();
      held_ = false;
      continue;
    }
    ws_.binary(next->binary);
    boost::system::error_code ec;
    if (next->binary) {
      std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(next->bytes), asio::as_tuple(use_awaitable));
    } else if (next->spliced) {
      static constexpr std::string_view kClose = "}";
      const std::array<asio::const_buffer, 3> parts{asio::buffer(next->text), asio::buffer(*next->spliced),
                                                    asio::buffer(kClose)};
      std::tie(ec, std::ignore) = co_await ws_.async_write(parts, asio::as_tuple(use_awaitable));
    } else {
      std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(next->text), asio::as_tuple(use_awaitable));
    }
    if (ec) {
      closed_ = true;
      texts_.clear();
      frames_.clear();
    }
  }
  writing_ = false;
}

}  // namespace vorpex::bridge
