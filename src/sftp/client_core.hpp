// The strand-side half of the SFTP client: requests waiting for replies, the two send
// queues, and the coroutines that read and write the stream. Internal to src/sftp.
//
// Threading: every member runs on `strand`.
#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/strand.hpp"
#include "core/wakeup.hpp"
#include "sftp/client.hpp"

namespace vorpex::sftp::detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Browsing requests go out before bulk data, so a listing never waits behind the queued
// writes of a transfer.
enum class Lane { control, bulk };

// One request from its submission to its reply.
struct Pending {
  explicit Pending(const Strand& strand) : wake(strand, Clock::time_point::max()) {}
  std::uint32_t id = 0;
  std::optional<Result<Reply>> outcome;
  // Set when the request went out: the time-out counts from there.
  Clock::time_point deadline = Clock::time_point::max();
  // The caller gave up on it: it is not sent if still queued, its reply is dropped.
  bool abandoned = false;
  // Cancelled to wake the waiter when the outcome or the deadline changes.
  asio::steady_timer wake;
};

struct Core {
  Core(std::unique_ptr<Transport> transport, ClientOptions options);

  // Starts the reader, sends INIT, reads VERSION, starts the writer and asks for the
  // server's limits when offered.
  static asio::awaitable<Status> handshake(std::shared_ptr<Core> self);

  std::uint32_t next_id();
  // Queues a request whose packet carries `id`; its reply lands in the returned entry.
  std::shared_ptr<Pending> submit(std::uint32_t id, Bytes packet, Lane lane);
  // The reply, the time-out error, the client's end, or the cancelled error when the
  // awaiting coroutine is cancelled (the request is then abandoned).
  asio::awaitable<Result<Reply>> wait(std::shared_ptr<Pending> p);
  asio::awaitable<Result<Reply>> exchange(Bytes packet, std::uint32_t id, Lane lane);
  void abandon(Pending& p);
  // Fails every waiting request with `reason`; later requests fail at once with it.
  void fail_all(const std::string& reason);
  // Stops both coroutines; the transport goes when they have ended.
  void shutdown();

  std::uint32_t read_length() const;
  std::uint32_t write_length() const;

  const Strand strand;
  std::unique_ptr<Transport> transport;
  ClientOptions options;
  ServerVersion server;
  Limits limits;

 private:
  struct Outgoing {
    Bytes packet;
    std::shared_ptr<Pending> pending;
  };

  static asio::awaitable<void> read_loop(std::shared_ptr<Core> self);
  static asio::awaitable<void> write_loop(std::shared_ptr<Core> self);
  void dispatch(Frame frame);
  // Moves queued packets into one buffer (or hands a large one over whole).
  Bytes gather(std::vector<std::shared_ptr<Pending>>& sent);

  std::uint32_t last_id_ = 0;
  std::unordered_map<std::uint32_t, std::shared_ptr<Pending>> pending_;
  std::deque<Outgoing> control_;
  std::deque<Outgoing> bulk_;
  Wakeup writer_wake_;
  Framer framer_;
  // The one request without an id: INIT, answered by VERSION.
  std::shared_ptr<Pending> version_;
  std::optional<std::string> dead_;
  asio::cancellation_signal stop_reader_;
  asio::cancellation_signal stop_writer_;
};

}  // namespace vorpex::sftp::detail
