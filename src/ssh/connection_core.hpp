// The libssh session of one connection together with the socket it runs on, its strand and
// its event pump. Internal to the SSH engine: callers hold a Connection, which owns this.
//
// Threading: every member runs on strand() except create() and the destructor, which run
// where the owner is (no other holder exists by then).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "core/error.hpp"
#include "core/strand.hpp"
#include "core/wakeup.hpp"
#include "ssh/handles.hpp"

namespace vorpex::ssh {

// A connected byte stream: a TCP socket (direct or through a proxy) or one end of the
// socket pair that a jump host's channel is bridged to.
using StreamSocket = boost::asio::generic::stream_protocol::socket;

namespace detail {

struct ChannelState;

// libssh keeps one global request (a keepalive, a remote forward or its cancellation) per
// session and hands whichever answer comes next to whoever asks next, so they take turns:
// a remote-forward request runs alone, and the keepalive skips its turn meanwhile.
struct GlobalRequestSlot {
  bool request_running = false;
  // libssh still holds a request that nobody waits for, answered or not: the keepalive's
  // (its answer is collected only by the next call), or one whose waiter gave up.
  bool unanswered = false;
};

// Receives a forwarded-tcpip channel the server opened to a port we asked it to listen on.
using TunnelHandler = std::function<void(std::shared_ptr<ChannelState>)>;

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  // A non-blocking libssh session over `socket`, configured for our client: it reads no
  // configuration or known-hosts file, re-keys after 1 GiB either way or an hour, and logs
  // in as `user`. libssh gets a duplicate of the socket's descriptor because it closes the
  // one it holds on some error paths and in ssh_free; ours stays valid for Asio until we
  // close it. Fails with libssh's text.
  static tl::expected<std::shared_ptr<ConnectionCore>, std::string> create(Strand strand, StreamSocket socket,
                                                                        const std::string& user);
  ConnectionCore(const ConnectionCore&) = delete;
  ConnectionCore& operator=(const ConnectionCore&) = delete;
  ~ConnectionCore();

  ssh_session session() const { return session_.get(); }
  // ssh_connect, remembering that libssh now owns its descriptor.
  int connect_step();
  const Strand& strand() const { return strand_; }

  // Before the pump runs (handshake, authentication): waits until libssh can make progress,
  // i.e. the socket has input (or end of file), or accepts output while libssh holds some.
  // Fails only with the cancelled error.
  boost::asio::awaitable<Status> wait_io();

  // After authentication: starts the event pump and the keepalive on the strand.
  void start();
  // Ends the session for good: stops the pump and keepalive, shuts the TCP stream down and
  // wakes every waiter, who then sees `reason`. Later calls keep the first reason.
  void shutdown(std::string reason);
  const std::optional<std::string>& dead_reason() const { return dead_; }
  // Any thread.
  bool is_closed() const { return closed_.load(); }

  // Output is waiting in libssh: the pump should also wait for the socket to take it.
  void kick();
  // Pulsed after every pump round and at shutdown: waiters for a channel to open, a request
  // to be answered or output to drain re-check their condition.
  Wakeup& progress() { return progress_; }

  GlobalRequestSlot& global_requests() { return global_requests_; }

  // Channels the server opens to `port` go to `handler` from now on (remote_forward.cpp).
  void set_tunnel_handler(std::uint16_t port, TunnelHandler handler);
  bool has_tunnel_handler(std::uint16_t port) const { return tunnels_.contains(port); }
  // Channels to `port` that come later are closed at once.
  void clear_tunnel_handler(std::uint16_t port) { tunnels_.erase(port); }
  // Called by the pump after each round: accepts the channels the server opened to our
  // remote forwards. Once a connection has had one, any such channel is taken and either
  // handed over or closed, so none waits forever in libssh's queue.
  void accept_tunnels();

  void attach(ChannelState* channel) { channels_.insert(channel); }
  void detach(ChannelState* channel) { channels_.erase(channel); }

 private:
  ConnectionCore(Strand strand, StreamSocket socket);

  // Defined in pump.cpp.
  static boost::asio::awaitable<void> pump(std::shared_ptr<ConnectionCore> self);
  static boost::asio::awaitable<void> keepalive(std::shared_ptr<ConnectionCore> self);
  boost::asio::awaitable<void> wait_socket(bool want_write);
  boost::asio::awaitable<void> wait_readable();
  boost::asio::awaitable<void> wait_writable();
  void note_input();

  Strand strand_;
  StreamSocket socket_;
  SessionPtr session_;
  socket_t library_fd_ = SSH_INVALID_SOCKET;
  bool connect_called_ = false;
  EventPtr event_;
  ssh_counter_struct raw_counter_{};
  std::uint64_t seen_input_bytes_ = 0;
  std::chrono::steady_clock::time_point last_input_;
  boost::asio::steady_timer keepalive_timer_;
  Wakeup progress_;
  std::optional<std::string> dead_;
  std::atomic<bool> closed_{false};
  bool started_ = false;
  std::unordered_set<ChannelState*> channels_;
  GlobalRequestSlot global_requests_;
  std::unordered_map<std::uint16_t, TunnelHandler> tunnels_;
  bool tunnels_used_ = false;
};

}  // namespace detail
}  // namespace vorpex::ssh
