// An authenticated SSH connection: the handle that sessions, file browsers, probes and
// forwards share (std::shared_ptr) and open their channels on.
//
// Ownership: the connection ends when its last holder lets go; every Channel holds it too.
// A connection made through a jump host also keeps the jump host's connection, which ends
// with it. Ending closes the TCP stream at once; nothing is left running.
//
// Threading: all libssh work of the connection runs on strand(); the members below may be
// called from any thread or executor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/task.hpp"
#include "ssh/channel.hpp"
#include "ssh/connection_core.hpp"

namespace vorpex::ssh {
namespace detail {
struct OpenRequest;
}

// Takes the forwarded-tcpip channels of one remote forward. deliver() runs on the
// connection's strand and must not block; a channel it drops is closed.
class TunnelSink {
 public:
  virtual ~TunnelSink() = default;
  virtual void deliver(Channel channel) = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Made by establish_connection from an authenticated session whose pump runs.
  explicit Connection(std::shared_ptr<detail::ConnectionCore> core);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const Strand& strand() const { return strand_; }

  // A session channel, for a shell, exec or subsystem.
  Task<Channel> open_session();
  // A tunnel to host:port opened by the server, announcing the given originator.
  Task<Channel> open_direct_tcpip(std::string host, std::uint16_t port, std::string originator_host,
                                  std::uint16_t originator_port);

  // Asks the server to listen on bind_host:port ("tcpip-forward") and hands each connection
  // it reports there to `sink` while the sink lives. False when the server refuses: the
  // protocol's refusal carries no reason, and a port this connection already forwards is
  // refused without asking. Port 0 (a port of the server's choosing) is not supported.
  Task<bool> listen_remote(std::string bind_host, std::uint16_t port, std::weak_ptr<TunnelSink> sink);
  // Stops handing over channels for `port` at once, then asks the server to stop listening
  // ("cancel-tcpip-forward"); false when it refuses.
  Task<bool> cancel_remote(std::string bind_host, std::uint16_t port);

  bool is_closed() const { return core_->is_closed(); }
  // Ends the connection now; open channels fail with "the connection was closed".
  void close();

 private:
  // Tests wait for the end of a connection to read why it ended.
  friend struct ConnectionTestSeam;
  // Completes when the connection has ended (the peer closed it, the link died under the
  // keepalive rule, or close()), with the reason in the library's words.
  boost::asio::awaitable<std::string> wait_closed();

  Task<Channel> open(detail::OpenRequest request);

  std::shared_ptr<detail::ConnectionCore> core_;
  Strand strand_;
};

}  // namespace vorpex::ssh
