// A stream channel from the back end to one page: frames travel as binary WebSocket
// messages (4-byte little-endian channel id, then the frame). Data frames are flow
// controlled: at most kWindow payload bytes may wait for the page's acknowledgement.
// All frames of a channel leave in the order they were sent, so an end frame can never
// overtake the data before it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/bytes.hpp"
#include "core/strand.hpp"
#include "core/wakeup.hpp"

namespace vorpex::bridge {

class StreamChannel : public std::enable_shared_from_this<StreamChannel> {
 public:
  // A page that renders slowly holds its terminal back once this much output waits. The
  // back end refills it only after an acknowledgement's round trip, so it must cover what
  // the page draws meanwhile (at 1 MiB the page sat idle a fifth of a flood); and it is
  // small enough that what still shows after Ctrl+C passes in a moment.
  static constexpr std::size_t kWindow = 2 << 20;

  // `deliver` puts one binary message on the socket's queue; it runs on `strand`.
  StreamChannel(std::uint64_t id, Strand strand, std::function<void(Bytes)> deliver);

  std::uint64_t id() const { return id_; }

  // Sends one frame (type byte + payload), waiting its turn and, for data frames, for
  // window space. Returns false once the channel is closed. Callable from any executor.
  boost::asio::awaitable<bool> send(Bytes frame, bool is_data);

  // The page has rendered `bytes` more payload bytes. Runs on the strand.
  void acknowledge(std::uint64_t bytes);
  // Closes the channel: waiting senders return false and the close handlers run once.
  // Runs on the strand.
  void close();
  // Runs `handler` when the channel closes (at once if it is closed already).
  void on_close(std::function<void()> handler);

 private:
  boost::asio::awaitable<bool> send_on_strand(Bytes frame, bool is_data);
  bool window_allows(std::size_t payload) const;
  void wake_all();

  const std::uint64_t id_;
  Strand strand_;
  std::function<void(Bytes)> deliver_;
  Wakeup wake_;  // wakes every waiting sender
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::uint64_t unacked_ = 0;
  bool closed_ = false;
  std::vector<std::function<void()>> close_handlers_;
};

}  // namespace vorpex::bridge
