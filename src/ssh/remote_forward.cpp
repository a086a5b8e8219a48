// Remote forwards on a connection: the tcpip-forward and cancel-tcpip-forward requests,
// taking turns with the keepalive for libssh's one global request, and the accepting of
// the forwarded-tcpip channels the server opens.
#include <boost/asio/use_awaitable.hpp>

#include "core/strand.hpp"
#include "ssh/channel_state.hpp"
#include "ssh/connection.hpp"
#include "ssh/libssh_error.hpp"

namespace vorpex::ssh {
namespace asio = boost::asio;
namespace detail {

// What to ask, as data (g++ 12 copies closures into coroutine frames bytewise).
struct GlobalRequest {
  bool cancel = false;
  std::string host;
  std::uint16_t port = 0;
};

namespace {

int issue(ssh_session s, const GlobalRequest& r) {
  if (r.cancel) return ssh_channel_cancel_forward(s, r.host.c_str(), r.port);
  // The bound port is read back only for port 0, which we never ask for.
  return ssh_channel_listen_forward(s, r.host.c_str(), r.port, nullptr);
}

// Lets the pump run a round before the caller looks again.
asio::awaitable<Status> next_round(ConnectionCore& core) {
  core.kick();
  const bool woken = co_await core.progress().wait();
  if (!woken) co_return errors::cancelled();
  if (core.dead_reason()) co_return errors::connection(*core.dead_reason());
  co_return Status{};
}

// While libssh still holds an earlier request, a call sends nothing: it only collects
// that request's answer (or finds it still pending). Whether the keepalive's answer has
// already been collected cannot be asked of libssh, so the collecting call is one that does
// no harm when it is sent after all: cancelling a forward of port 0, which no one has.
asio::awaitable<Status> collect_unanswered(std::shared_ptr<ConnectionCore> core) {
  static const GlobalRequest kHarmless{true, "localhost", 0};
  auto& slot = core->global_requests();
  while (slot.unanswered) {
    if (core->dead_reason()) co_return errors::connection(*core->dead_reason());
    if (issue(core->session(), kHarmless) != SSH_AGAIN) {
      slot.unanswered = false;
      break;
    }
    if (auto ok = co_await next_round(*core); !ok) co_return ok;
  }
  co_return Status{};
}

// True when the server accepted, false when it refused.
asio::awaitable<Result<bool>> exchange(std::shared_ptr<ConnectionCore> core, GlobalRequest request) {
  if (auto ok = co_await collect_unanswered(core); !ok) co_return tl::unexpected(ok.error());
  for (;;) {
    if (core->dead_reason()) co_return errors::connection(*core->dead_reason());
    const int rc = issue(core->session(), request);
    if (rc == SSH_OK) co_return true;
    if (rc == SSH_ERROR) {
      if (ssh_get_error_code(core->session()) == SSH_REQUEST_DENIED) co_return false;
      co_return errors::connection(libssh_error_text(core->session()));
    }
    if (auto ok = co_await next_round(*core); !ok) {
      // Sent and not answered: the next request collects the answer first.
      core->global_requests().unanswered = true;
      co_return tl::unexpected(ok.error());
    }
  }
}

asio::awaitable<Result<bool>> global_request(std::shared_ptr<ConnectionCore> core, GlobalRequest request) {
  auto& slot = core->global_requests();
  while (slot.request_running) {
    if (auto ok = co_await next_round(*core); !ok) co_return tl::unexpected(ok.error());
  }
  slot.request_running = true;
  auto answer = co_await exchange(core, std::move(request));
  slot.request_running = false;
  // Another request may be waiting for its turn.
  core->progress().notify();
  co_return answer;
}

// Built outside any coroutine: a closure made inside one may capture the caller's
// parameters instead of the frame's copies (g++ 12).
TunnelHandler hand_to(std::weak_ptr<Connection> connection, std::weak_ptr<TunnelSink> sink) {
  return [connection = std::move(connection), sink = std::move(sink)](std::shared_ptr<ChannelState> state) {
    auto owner = connection.lock();
    auto taker = sink.lock();
    if (!owner || !taker) {
      state->release();
      return;
    }
    taker->deliver(Channel(std::move(owner), std::move(state)));
  };
}

asio::awaitable<Result<bool>> listen(std::shared_ptr<ConnectionCore> core, std::weak_ptr<Connection> connection,
                                     GlobalRequest request, std::weak_ptr<TunnelSink> sink) {
  if (core->dead_reason()) co_return errors::connection(*core->dead_reason());
  if (core->has_tunnel_handler(request.port)) co_return false;
  // Registered before asking: the first channel may come in the same round as the answer.
  const auto port = request.port;
  core->set_tunnel_handler(port, hand_to(std::move(connection), std::move(sink)));
  auto answer = co_await global_request(core, std::move(request));
  if (!answer || !*answer) core->clear_tunnel_handler(port);
  co_return answer;
}

asio::awaitable<Result<bool>> cancel(std::shared_ptr<ConnectionCore> core, GlobalRequest request) {
  core->clear_tunnel_handler(request.port);
  if (core->dead_reason()) co_return errors::connection(*core->dead_reason());
  co_return co_await global_request(core, std::move(request));
}

}  // namespace

void ConnectionCore::set_tunnel_handler(std::uint16_t port, TunnelHandler handler) {
  tunnels_used_ = true;
  tunnels_[port] = std::move(handler);
}

void ConnectionCore::accept_tunnels() {
  if (!tunnels_used_ || dead_) return;
  for (;;) {
    int port = 0;
    char* originator = nullptr;
    int originator_port = 0;
    ssh_channel accepted = ssh_channel_open_forward_port(session(), 0, &port, &originator, &originator_port);
    ssh_string_free_char(originator);
    if (accepted == nullptr) return;
    auto state = std::make_shared<ChannelState>(shared_from_this());
    state->adopt(accepted);
    const auto found = tunnels_.find(static_cast<std::uint16_t>(port));
    if (found == tunnels_.end()) {
      // The forward was cancelled while the server was already opening this one.
      state->release();
      continue;
    }
    // A copy: the handler may end the forward, which erases the entry.
    auto handler = found->second;
    handler(std::move(state));
  }
}

}  // namespace detail

Task<bool> Connection::listen_remote(std::string bind_host, std::uint16_t port, std::weak_ptr<TunnelSink> sink) {
  detail::GlobalRequest request{false, std::move(bind_host), port};
  auto op = detail::listen(core_, weak_from_this(), std::move(request), std::move(sink));
  co_return co_await on_strand(strand_, std::move(op));
}

Task<bool> Connection::cancel_remote(std::string bind_host, std::uint16_t port) {
  detail::GlobalRequest request{true, std::move(bind_host), port};
  auto op = detail::cancel(core_, std::move(request));
  co_return co_await on_strand(strand_, std::move(op));
}

}  // namespace vorpex::ssh
