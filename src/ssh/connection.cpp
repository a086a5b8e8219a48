// Opening channels on an authenticated connection, and ending it.
#include "ssh/connection.hpp"

#include <boost/asio/dispatch.hpp>

#include "ssh/channel_state.hpp"
#include "ssh/libssh_error.hpp"
#include "ssh/on_strand.hpp"

namespace vorpex::ssh {
namespace asio = boost::asio;
namespace {

constexpr const char* kClosedReason = "the connection was closed";

// Creates a channel, registers its callbacks and retries `open` until the server answers.
template <class Open>
asio::awaitable<Result<std::shared_ptr<detail::ChannelState>>> open_channel(std::shared_ptr<detail::SessionCore> core,
                                                                           Open open) {
  if (core->dead_reason()) co_return errors::connection(*core->dead_reason());
  auto state = std::make_shared<detail::ChannelState>(core);
  if (!state->create()) co_return errors::connection(libssh_error_text(core->session()));
  for (;;) {
    const int rc = open(state->channel);
    if (rc == SSH_OK) co_return state;
    if (rc == SSH_ERROR) {
      auto why = libssh_error_text(core->session());
      state->release();
      co_return errors::connection(std::move(why));
    }
    core->kick();
    if (!co_await core->progress().wait()) {
      state->release();
      co_return errors::cancelled();
    }
    if (core->dead_reason()) {
      state->release();
      co_return errors::connection(*core->dead_reason());
    }
  }
}

}  // namespace

Connection::Connection(std::shared_ptr<detail::SessionCore> core) : core_(std::move(core)), strand_(core_->strand()) {}

Connection::~Connection() {
  asio::dispatch(strand_, [core = std::move(core_)] { core->shutdown(kClosedReason); });
}

Task<Channel> Connection::open_session() {
  auto state = co_await detail::on_strand(
      strand_, open_channel(core_, [](ssh_channel ch) { return ssh_channel_open_session(ch); }));
  if (!state) co_return tl::unexpected(state.error());
  co_return Channel(shared_from_this(), std::move(*state));
}

Task<Channel> Connection::open_direct_tcpip(std::string host, std::uint16_t port, std::string originator_host,
                                            std::uint16_t originator_port) {
  auto state = co_await detail::on_strand(
      strand_, open_channel(core_, [host = std::move(host), port, originator = std::move(originator_host),
                                    originator_port](ssh_channel ch) {
        return ssh_channel_open_forward(ch, host.c_str(), port, originator.c_str(), originator_port);
      }));
  if (!state) co_return tl::unexpected(state.error());
  co_return Channel(shared_from_this(), std::move(*state));
}

asio::awaitable<std::string> Connection::wait_closed() {
  auto wait = [](std::shared_ptr<detail::SessionCore> core) -> asio::awaitable<std::string> {
    while (!core->dead_reason()) {
      if (!co_await core->progress().wait()) co_return std::string("cancelled");
    }
    co_return *core->dead_reason();
  };
  co_return co_await detail::on_strand(strand_, wait(core_));
}

void Connection::close() {
  asio::dispatch(strand_, [core = core_] { core->shutdown(kClosedReason); });
}

}  // namespace vorpex::ssh
