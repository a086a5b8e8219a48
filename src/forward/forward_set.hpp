// The active forwards of one session, in the order they were started: listeners on
// 127.0.0.1 whose accepted connections are relayed through the session's SSH connection,
// and remote forwards whose server-side connections are relayed to 127.0.0.1. The session
// entry owns its set; the set owns every listener, remote forward and relay.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/task.hpp"
#include "ssh/connection.hpp"

namespace vorpex::forward {

namespace detail {
class Listener;
class RelayGroup;
class RemoteForward;
}  // namespace detail

// A local forward relays every connection to one fixed target; a dynamic one is a SOCKS
// server whose clients each name their own (its target is then empty and port 0). A
// remote one is the other way round: the server listens on remote_host:remote_port (an
// empty host meaning its loopback) and each connection there is relayed to
// 127.0.0.1:local_port.
enum class ForwardKind { local, dynamic, remote };

// "local" / "dynamic" / "remote", as stored and as the interface sends them.
std::string_view kind_name(ForwardKind kind);
std::optional<ForwardKind> kind_from_name(std::string_view name);

// One running listener as the interface sees it.
struct ActiveForward {
  std::uint16_t local_port = 0;  // the port actually bound, or a remote forward's target
  std::string remote_host;       // resolved by the SSH server (bound by it, for a remote one)
  std::uint16_t remote_port = 0;
  ForwardKind kind = ForwardKind::local;

  friend bool operator==(const ActiveForward&, const ActiveForward&) = default;
};

// {localPort, remoteHost, remotePort, kind}
void tag_invoke(json::value_from_tag, json::value& out, const ActiveForward& forward);

// Thread-safe: every member may be called from any thread. The mutex is held only to
// change or copy the list, never across network work.
class ForwardSet {
 public:
  ForwardSet();
  // close(): the ports are free when it returns.
  ~ForwardSet();
  ForwardSet(const ForwardSet&) = delete;
  ForwardSet& operator=(const ForwardSet&) = delete;

  // Listens on 127.0.0.1:local_port (0 picks a free port) and relays each accepted
  // connection through a direct-tcpip channel to remote_host:remote_port on `connection`,
  // or, for a dynamic forward, to the target its SOCKS request names (the remote end given
  // is then ignored).
  // A remote forward asks the server to listen instead (RemoteForward::open tells its
  // failures); neither of its ports may be 0.
  // Returns the port bound (the server's, for a remote forward). Fails with "无法监听本地端口
  // {}: {}" (nothing is added). On a closed set nothing is started and the requested port is
  // returned: the session that would have owned the forward is gone.
  Task<std::uint16_t> start(std::shared_ptr<ssh::Connection> connection, std::uint16_t local_port,
                            std::string remote_host, std::uint16_t remote_port,
                            ForwardKind kind = ForwardKind::local);

  // Stops the listeners on `local_port`; the port can be bound again when this returns.
  // Connections already being relayed go on. A port that is not active is no error.
  // Remote forwards are left alone.
  void stop(std::uint16_t local_port);

  // Stops the remote forwards on the server's `remote_port`: no connection there is taken
  // from now on, and the server has been asked to stop listening when this completes.
  // Connections already being relayed go on. A port that is not active is no error.
  Task<void> stop_remote(std::uint16_t remote_port);

  std::vector<ActiveForward> list() const;

  // Stops every listener and ends every relay (a reconnection replaces the forwards).
  void stop_all();

  // stop_all(), and every later start() starts nothing: the session has ended.
  void close();
  bool closed() const;

 private:
  // Tests count the relays still running after a stop.
  friend struct ForwardSetTestSeam;
  // Relays that have not ended yet: none may outlive its connection's end or the set.
  std::size_t relays_running() const;

  Task<std::uint16_t> start_remote(std::shared_ptr<ssh::Connection> connection, std::uint16_t local_port,
                                   std::string remote_host, std::uint16_t remote_port);

  // A local or dynamic forward has a listener, a remote one its remote end.
  struct Entry {
    ActiveForward forward;
    std::shared_ptr<detail::Listener> listener;
    std::shared_ptr<detail::RemoteForward> remote;
  };
  // Takes the remote forwards on `remote_port` out of the list.
  std::vector<Entry> take_remote(std::uint16_t remote_port);
  // Closes the listener, or lets go of the remote end without waiting for the server.
  static void end(Entry& entry);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  bool closed_ = false;
  std::shared_ptr<detail::RelayGroup> relays_;
};

}  // namespace vorpex::forward
