// Starting and stopping a session's forwards, and the accept loop of each listener.
#include "forward/forward_set.hpp"

#include <algorithm>

#include "core/spawn.hpp"
#include "forward/listener.hpp"
#include "forward/relay.hpp"
#include "forward/remote_forward.hpp"

namespace vorpex::forward {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Runs on the connection's strand until the listener is closed or accepting fails; a
// failed accept only ends this loop (the forward stays listed until it is stopped).
asio::awaitable<void> accept_loop(std::shared_ptr<detail::Listener> listener,
                                  std::shared_ptr<ssh::Connection> connection,
                                  std::shared_ptr<detail::RelayGroup> relays, std::string remote_host,
                                  std::uint16_t remote_port, ForwardKind kind) {
  // A local the closure below can safely capture.
  const bool dynamic = kind == ForwardKind::dynamic;
  // Each pass accepts one connection and hands it to the relay group. Because accept() on a closed
  // listener fails at once, a listener closed by stop() or stop_all() ends this loop on its next
  // turn.
  for (;;) {
    auto [ec, socket] = co_await listener->accept();
    // An accept error ends only this loop. The entry stays listed until stop() or stop_all()
    // removes it.
    if (ec) break;
    // Forwarded protocols are often interactive: small writes should not wait for more.
    boost::system::error_code ignored;
    // A failure to set no-delay is ignored, and the connection is relayed anyway.
    socket.set_option(tcp::no_delay(true), ignored);
    // while_open holds the listener's mutex. If stop_all() closed the listener between the accept
    // and here, the body does not run, and the socket is destroyed at the end of the pass. It is
    // therefore never handed to a relay group that cancel_all() has already gone through.
    listener->while_open([&] {
      if (dynamic) relays->spawn_socks(std::move(socket), connection);
      else relays->spawn(std::move(socket), connection, remote_host, remote_port);
    });
  }
  // Listener::close ignores errors, so this changes nothing after a stop. After a failed accept,
  // it frees the port.
  listener->close();
}

}  // namespace

std::string_view kind_name(ForwardKind kind) {
  switch (kind) {
    case ForwardKind::local: return "local";
    case ForwardKind::dynamic: return "dynamic";
    case ForwardKind::remote: return "remote";
  }
  // Reached only for a value outside the three enumerators, which falls back to "local".
  return "local";
}

// The match is exact and case-sensitive: any other text, the empty string included, gives nullopt.
std::optional<ForwardKind> kind_from_name(std::string_view name) {
  if (name == "local") return ForwardKind::local;
  if (name == "dynamic") return ForwardKind::dynamic;
  if (name == "remote") return ForwardKind::remote;
  return std::nullopt;
}

void tag_invoke(json::value_from_tag, json::value& out, const ActiveForward& f) {
  out = json::object{{"localPort", f.local_port},
                     {"remoteHost", f.remote_host},
                     {"remotePort", f.remote_port},
                     {"kind", kind_name(f.kind)}};
}

ForwardSet::ForwardSet() : relays_(std::make_shared<detail::RelayGroup>()) {}

ForwardSet::~ForwardSet() { close(); }

Task<std::uint16_t> ForwardSet::start(std::shared_ptr<ssh::Connection> connection, std::uint16_t local_port,
                                      std::string remote_host, std::uint16_t remote_port, ForwardKind kind) {
  if (closed()) co_return local_port;
  if (kind == ForwardKind::remote) {
    co_return co_await start_remote(std::move(connection), local_port, std::move(remote_host), remote_port);
  }
  if (kind == ForwardKind::dynamic) {
    // A dynamic forward keeps no target, so list() shows an empty host and port 0 for it.
    remote_host.clear();
    remote_port = 0;
  }
  // Binding happens before the lock is taken, so the mutex is never held across socket work. With
  // local_port 0 the system picks the port, for example 54321, and bound is then 54321.
  auto listener = detail::Listener::bind(connection->strand(), local_port);
  if (!listener) co_return tl::unexpected(listener.error());
  const auto bound = (*listener)->port();
  {
    std::lock_guard lock(mutex_);
    // closed_ is checked again under the lock. A close() that ran while binding would otherwise
    // leave this listener unlisted and never closed.
    if (closed_) {
      (*listener)->close();
      co_return bound;
    }
    // The entry is listed under the bound port, so stop(bound) finds it even when 0 was requested.
    entries_.push_back({{bound, remote_host, remote_port, kind}, *listener, nullptr});
  }
  // A stop that comes before the loop's first accept leaves it a closed socket, which
  // ends the loop at once.
  spawn_logged(connection->strand(),
               accept_loop(*listener, connection, relays_, std::move(remote_host), remote_port, kind),
               "forward accept loop");
  co_return bound;
}

Task<std::uint16_t> ForwardSet::start_remote(std::shared_ptr<ssh::Connection> connection, std::uint16_t local_port,
                                             std::string remote_host, std::uint16_t remote_port) {
  if (local_port == 0) co_return errors::parameter("本地端口超出范围");
  if (remote_port == 0) co_return errors::parameter("远端端口超出范围");
  // An empty host is sent to the server as "localhost", while the entry keeps the host as it was
  // given.
  auto bind_host = detail::bind_address(remote_host);
  auto opened =
      co_await detail::RemoteForward::open(std::move(connection), relays_, std::move(bind_host), remote_port, local_port);
  if (!opened) co_return tl::unexpected(opened.error());
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      // Remote entries are looked up by remote_port. stop() skips them, so only stop_remote() or
      // stop_all() removes them.
      entries_.push_back({{local_port, std::move(remote_host), remote_port, ForwardKind::remote}, nullptr, *opened});
      co_return remote_port;
    }
  }
  // The session ended while the server was answering.
  (*opened)->abandon();
  co_return remote_port;
}

void ForwardSet::end(Entry& entry) {
  if (entry.listener) entry.listener->close();
  if (entry.remote) entry.remote->abandon();
}

void ForwardSet::stop(std::uint16_t local_port) {
  std::vector<Entry> stopped;
  {
    std::lock_guard lock(mutex_);
    // stable_partition moves matching entries to the tail and keeps the start order of the rest
    // for list(). For example, [local 8080, remote 8080, dynamic 9000] with stop(8080) stops only
    // local 8080.
    auto kept = std::stable_partition(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return e.forward.kind == ForwardKind::remote || e.forward.local_port != local_port;
    });
    stopped.assign(std::make_move_iterator(kept), std::make_move_iterator(entries_.end()));
    entries_.erase(kept, entries_.end());
  }
  // The entries are ended outside the set's mutex, so the mutex is never held while a listener's
  // mutex is taken or a cancel is spawned.
  for (auto& e : stopped) end(e);
}

std::vector<ForwardSet::Entry> ForwardSet::take_remote(std::uint16_t remote_port) {
  std::vector<Entry> taken;
  std::lock_guard lock(mutex_);
  auto kept = std::stable_partition(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.forward.kind != ForwardKind::remote || e.forward.remote_port != remote_port;
  });
  taken.assign(std::make_move_iterator(kept), std::make_move_iterator(entries_.end()));
  entries_.erase(kept, entries_.end());
  return taken;
}

Task<void> ForwardSet::stop_remote(std::uint16_t remote_port) {
  auto stopped = take_remote(remote_port);
  // The cancels are awaited one after another. The entries are already off the list, so a
  // concurrent stop_all() cannot end them twice.
  for (auto& e : stopped) co_await e.remote->close();
  // Always success: close() only logs the server's failures.
  co_return Status{};
}

std::vector<ActiveForward> ForwardSet::list() const {
  std::lock_guard lock(mutex_);
  std::vector<ActiveForward> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.forward);
  return out;
}

void ForwardSet::stop_all() {
  std::vector<Entry> stopped;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the list under the lock, so a later stop() or list() sees nothing of these
    // entries.
    stopped.swap(entries_);
  }
  // Listeners first: a connection accepted meanwhile is then either already among the
  // relays cancelled below or never handed over.
  for (auto& e : stopped) end(e);
  // Runs after every listener is closed, so no relay can be handed over after the cancel.
  relays_->cancel_all();
}

void ForwardSet::close() {
  {
    std::lock_guard lock(mutex_);
    // closed_ is set before stop_all(), so a start() that is still binding sees it under the lock
    // and closes its listener instead of listing it.
    closed_ = true;
  }
  stop_all();
}

bool ForwardSet::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t ForwardSet::relays_running() const { return relays_->running(); }

}  // namespace vorpex::forward
