// Starting and stopping a session's forwards, and the accept loop of each listener.
#include "forward/forward_set.hpp"

#include <algorithm>

#include "core/spawn.hpp"
#include "forward/listener.hpp"
#include "forward/relay.hpp"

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
  for (;;) {
    auto [ec, socket] = co_await listener->accept();
    if (ec) break;
    // Forwarded protocols are often interactive: small writes should not wait for more.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    listener->while_open([&] {
      if (dynamic) relays->spawn_socks(std::move(socket), connection);
      else relays->spawn(std::move(socket), connection, remote_host, remote_port);
    });
  }
  listener->close();
}

}  // namespace

std::string_view kind_name(ForwardKind kind) { return kind == ForwardKind::dynamic ? "dynamic" : "local"; }

std::optional<ForwardKind> kind_from_name(std::string_view name) {
  if (name == "local") return ForwardKind::local;
  if (name == "dynamic") return ForwardKind::dynamic;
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
  if (kind == ForwardKind::dynamic) {
    remote_host.clear();
    remote_port = 0;
  }
  auto listener = detail::Listener::bind(connection->strand(), local_port);
  if (!listener) co_return tl::unexpected(listener.error());
  const auto bound = (*listener)->port();
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      (*listener)->close();
      co_return bound;
    }
    entries_.push_back({{bound, remote_host, remote_port, kind}, *listener});
  }
  // A stop that comes before the loop's first accept leaves it a closed socket, which
  // ends the loop at once.
  spawn_logged(connection->strand(),
               accept_loop(*listener, connection, relays_, std::move(remote_host), remote_port, kind),
               "forward accept loop");
  co_return bound;
}

void ForwardSet::stop(std::uint16_t local_port) {
  std::vector<Entry> stopped;
  {
    std::lock_guard lock(mutex_);
    auto kept = std::stable_partition(entries_.begin(), entries_.end(),
                                      [&](const Entry& e) { return e.forward.local_port != local_port; });
    stopped.assign(std::make_move_iterator(kept), std::make_move_iterator(entries_.end()));
    entries_.erase(kept, entries_.end());
  }
  for (auto& e : stopped) e.listener->close();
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
    stopped.swap(entries_);
  }
  // Listeners first: a connection accepted meanwhile is then either already among the
  // relays cancelled below or never handed over.
  for (auto& e : stopped) e.listener->close();
  relays_->cancel_all();
}

void ForwardSet::close() {
  {
    std::lock_guard lock(mutex_);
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
