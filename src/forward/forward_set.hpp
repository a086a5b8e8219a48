// The active local forwards of one session: listeners on 127.0.0.1 whose accepted
// connections are relayed through the session's SSH connection, in the order they were
// started. The session entry owns its set; the set owns every listener and relay.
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
}  // namespace detail

// A local forward relays every connection to one fixed target; a dynamic one is a SOCKS
// server whose clients each name their own (its target is then empty and port 0).
enum class ForwardKind { local, dynamic };

// "local" / "dynamic", as stored and as the interface sends them.
std::string_view kind_name(ForwardKind kind);
std::optional<ForwardKind> kind_from_name(std::string_view name);

// One running listener as the interface sees it.
struct ActiveForward {
  std::uint16_t local_port = 0;  // the port actually bound
  std::string remote_host;       // resolved by the SSH server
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
  // Returns the port bound. Fails with "无法监听本地端口 {}: {}" (nothing is added). On a
  // closed set nothing is started and the requested port is returned: the session that
  // would have owned the forward is gone.
  Task<std::uint16_t> start(std::shared_ptr<ssh::Connection> connection, std::uint16_t local_port,
                            std::string remote_host, std::uint16_t remote_port,
                            ForwardKind kind = ForwardKind::local);

  // Stops the listeners on `local_port`; the port can be bound again when this returns.
  // Connections already being relayed go on. A port that is not active is no error.
  void stop(std::uint16_t local_port);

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

  struct Entry {
    ActiveForward forward;
    std::shared_ptr<detail::Listener> listener;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  bool closed_ = false;
  std::shared_ptr<detail::RelayGroup> relays_;
};

}  // namespace vorpex::forward
