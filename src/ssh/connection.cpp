// Opening channels on an authenticated connection, and ending it.
#include "ssh/connection.hpp"

#include <boost/asio/dispatch.hpp>

#include "core/fault.hpp"
#include "core/strand.hpp"
#include "ssh/channel_state.hpp"
#include "ssh/libssh_error.hpp"

namespace vorpex::ssh {
namespace asio = boost::asio;
namespace detail {

// What to open, as data (g++ 12 copies closures into coroutine frames bytewise): a session
// channel when `host` is empty, else a direct-tcpip tunnel.
struct OpenRequest {
  // An empty host makes issue() open a session channel. Any other host opens direct-tcpip to
  // host:port, and only that kind sends the originator fields.
  std::string host;
  std::uint16_t port = 0;
  std::string originator_host;
  std::uint16_t originator_port = 0;
};

}  // namespace detail

namespace {

// Makes one non-blocking open call and returns libssh's code. SSH_OK means opened and SSH_ERROR
// means failed. Any other code means the server has not answered yet, so open_channel repeats this
// same call.
int issue(ssh_channel ch, const detail::OpenRequest& r) {
  if (r.host.empty()) return ssh_channel_open_session(ch);
  return ssh_channel_open_forward(ch, r.host.c_str(), r.port, r.originator_host.c_str(), r.originator_port);
}

// The reason close() and the destructor pass to shutdown(). Because shutdown keeps its first
// reason, a connection that already died keeps its own reason.
constexpr const char* kClosedReason = "连接已关闭";

// Creates a channel, registers its callbacks and retries the open until the server answers.
asio::awaitable<Result<std::shared_ptr<detail::ChannelState>>> open_channel(std::shared_ptr<detail::ConnectionCore> core,
                                                                           detail::OpenRequest request) {
  // A connection that has already ended fails before any channel is created, with the reason
  // shutdown recorded.
  if (core->dead_reason()) co_return errors::connection(*core->dead_reason());
  auto state = std::make_shared<detail::ChannelState>(core);
  if (!state->create()) co_return errors::connection(libssh_error_text(core->session()));
  for (;;) {
    const int rc = issue(state->channel, request);
    if (rc == SSH_OK) co_return state;
    if (rc == SSH_ERROR) {
      auto why = libssh_error_text(core->session());
      state->release();
      co_return errors::connection(std::move(why));
    }
    // The open request may still sit in libssh's output. kick() makes the pump also wait for the
    // socket to take it, and the wait then sleeps until the next pump round pulses progress.
    core->kick();
    const bool woken = co_await core->progress().wait();
    // A false wake means this wait was cancelled. The half-opened channel is released rather than
    // left attached to the core.
    if (!woken) {
      state->release();
      co_return errors::cancelled();
    }
    // Shutdown pulses progress as well, so a connection ending during the open stops the loop
    // instead of retrying forever.
    if (core->dead_reason()) {
      state->release();
      co_return errors::connection(*core->dead_reason());
    }
  }
}

}  // namespace

// The strand is kept as its own member so the destructor can still dispatch onto it after moving
// core_ out.
Connection::Connection(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)), strand_(core_->strand()) {}

Connection::~Connection() {
  // Moving core_ into the closure keeps the core alive until shutdown has run on the strand, where
  // all libssh work must run, even though this Connection is already gone.
  asio::dispatch(strand_, [core = std::move(core_)] { core->shutdown(kClosedReason); });
}

Task<Channel> Connection::open_session() { return open(detail::OpenRequest{}); }

Task<Channel> Connection::open_direct_tcpip(std::string host, std::uint16_t port, std::string originator_host,
                                            std::uint16_t originator_port) {
  return open(detail::OpenRequest{std::move(host), port, std::move(originator_host), originator_port});
}

Task<Channel> Connection::open(detail::OpenRequest request) {
  const std::string_view type = request.host.empty() ? "session" : "direct-tcpip";
  if (fault::fails(fault::Point::channel_open, type)) co_return errors::connection("injected fault");
  auto op = open_channel(core_, std::move(request));
  // open_channel calls libssh, so it runs on the connection's strand.
  auto state = co_await on_strand(strand_, std::move(op));
  if (!state) co_return tl::unexpected(state.error());
  // The Channel holds shared_from_this(), so the connection lives while any channel does. This
  // requires the Connection itself to be owned by a shared_ptr.
  co_return Channel(shared_from_this(), std::move(*state));
}

asio::awaitable<std::string> Connection::wait_closed() {
  // Loops because progress pulses after every pump round, not only at shutdown. A cancelled wait
  // yields the text "cancelled" instead of a reason.
  auto wait = [](std::shared_ptr<detail::ConnectionCore> core) -> asio::awaitable<std::string> {
    while (!core->dead_reason()) {
      const bool woken = co_await core->progress().wait();
      if (!woken) co_return std::string("cancelled");
    }
    co_return *core->dead_reason();
  };
  auto op = wait(core_);
  co_return co_await on_strand(strand_, std::move(op));
}

void Connection::close() {
  // Copies core_ rather than moving it, so this handle stays usable afterwards and is_closed()
  // reports the flag that shutdown sets.
  asio::dispatch(strand_, [core = core_] { core->shutdown(kClosedReason); });
}

}  // namespace vorpex::ssh
