// Ordered, flow-controlled frame delivery for one channel.
#include "bridge/stream_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorpex::bridge {

namespace asio = boost::asio;

// wake_ is bound to the same strand as every other member, so all channel state is touched only on
// that strand.
StreamChannel::StreamChannel(std::uint64_t id, Strand strand, std::function<void(Bytes)> deliver)
    : id_(id), strand_(strand), deliver_(std::move(deliver)), wake_(strand) {}

asio::awaitable<bool> StreamChannel::send(Bytes frame, bool is_data) {
  // Hops onto the strand so that tickets, the window and closed_ are never raced by senders on
  // other executors.
  co_return co_await asio::co_spawn(strand_, send_on_strand(std::move(frame), is_data), asio::use_awaitable);
}

asio::awaitable<bool> StreamChannel::send_on_strand(Bytes frame, bool is_data) {
  auto self = shared_from_this();
  // Tickets give strict FIFO order. A frame waits until every earlier ticket has gone out, even
  // when it is a non-data frame that the window would not hold back.
  const std::uint64_t ticket = next_ticket_++;
  // The first byte is the frame type, so a 5-byte data frame counts 4 bytes against the window; an
  // empty frame counts 0.
  const std::size_t payload = frame.empty() ? 0 : frame.size() - 1;
  while (!closed_ && (ticket != serving_ || (is_data && !window_allows(payload)))) {
    co_await wake_.wait();
  }
  if (closed_) co_return false;
  ++serving_;
  if (is_data) unacked_ += payload;
  Bytes message(4 + frame.size());
  // Little-endian channel id, e.g. id 258 gives 02 01 00 00 before the frame.
  for (int i = 0; i < 4; ++i) message[i] = static_cast<std::uint8_t>(id_ >> (8 * i));
  std::copy(frame.begin(), frame.end(), message.begin() + 4);
  deliver_(std::move(message));
  // Waking every waiter lets the holder of the next ticket see that serving_ has advanced; the
  // others go back to waiting.
  wake_all();
  co_return true;
}

// With kWindow at 2 MiB, a 1 MiB frame waits while 1.5 MiB is unacknowledged and goes once
// unacked_ reaches 1 MiB or less.
bool StreamChannel::window_allows(std::size_t payload) const {
  // A frame larger than the whole window still goes out once nothing is outstanding.
  return unacked_ == 0 || unacked_ + payload <= kWindow;
}

void StreamChannel::wake_all() { wake_.notify(); }

void StreamChannel::acknowledge(std::uint64_t bytes) {
  // Saturates at zero, so an acknowledgement larger than what is outstanding never wraps the
  // counter.
  unacked_ = bytes >= unacked_ ? 0 : unacked_ - bytes;
  wake_all();
}

void StreamChannel::close() {
  if (closed_) return;
  closed_ = true;
  wake_all();
  // The handlers are moved out before they run, so close runs each one at most once, and a second
  // close returns early.
  auto handlers = std::move(close_handlers_);
  for (auto& h : handlers) h();
}

void StreamChannel::on_close(std::function<void()> handler) {
  // Posted to the strand so that the check of closed_ and the registration cannot interleave with
  // close.
  asio::dispatch(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    if (self->closed_) handler();
    else self->close_handlers_.push_back(std::move(handler));
  });
}

}  // namespace vorpex::bridge
