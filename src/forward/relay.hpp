// The relays of one forward set: one task per accepted connection, carried by a
// direct-tcpip channel of the session's connection, and the handle that ends them all
// when the session ends or its forwards are replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/error.hpp"
#include "ssh/connection.hpp"

namespace vorpex::forward {

// Each relay direction reads into one buffer of this size, reused for every read. Large
// steps keep the number of wake-ups, window adjustments and packets per byte low: at
// 8 KiB a forward spent more than twice OpenSSH's CPU per byte.
inline constexpr std::size_t kRelayBufferBytes = 256 * 1024;

namespace detail {

struct RelayControl;

// Thread-safe. Relays run on their connection's strand; the group only keeps a way to
// cancel each one until it has ended.
class RelayGroup : public std::enable_shared_from_this<RelayGroup> {
 public:
  // Starts relaying `local` (a socket on the connection's strand) to remote_host:remote_port
  // as seen from the server. A refused channel closes `local` and logs a warning; a relay
  // that fails later closes both ends and logs at debug level.
  void spawn(boost::asio::ip::tcp::socket local, std::shared_ptr<ssh::Connection> connection, std::string remote_host,
             std::uint16_t remote_port);

  // Serves `local` as a SOCKS client (socks_relay.cpp): the target is what its request
  // names, and the answer waits for the server's verdict on the channel.
  void spawn_socks(boost::asio::ip::tcp::socket local, std::shared_ptr<ssh::Connection> connection);

  // Relays `channel`, which the server opened for a remote forward, to 127.0.0.1:local_port.
  // A port where nothing listens closes the channel and logs a warning.
  void spawn_reverse(ssh::Channel channel, std::uint16_t local_port);

  // Ends every running relay: each closes its socket and channel as soon as its strand
  // gets to it.
  void cancel_all();

  std::size_t running() const;

 private:
  // Runs `relay` on `ex` (the strand of its socket) until it ends or cancel_all().
  void launch(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> relay);
  void finished(std::uint64_t id);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, std::shared_ptr<RelayControl>> relays_;
};

// Both directions at once until both have ended or either fails; the first failure.
boost::asio::awaitable<Status> copy_both_ways(boost::asio::ip::tcp::socket& local, ssh::Channel& channel);

// The text a relay logs for `e`: the library's own words when there are any.
std::string reason(const AppError& e);

}  // namespace detail
}  // namespace vorpex::forward
