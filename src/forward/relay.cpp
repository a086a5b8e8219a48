// One relay: open the direct-tcpip channel, then copy bytes both ways until both sides have
// ended or either fails.
#include "forward/relay.hpp"

#include <vector>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/spawn.hpp"

namespace vorpex::forward::detail {
namespace asio = boost::asio;
using asio::ip::tcp;

struct RelayControl {
  explicit RelayControl(asio::any_io_executor ex) : executor(std::move(ex)) {}
  const asio::any_io_executor executor;  // the relay's strand
  // Touched only on that strand.
  asio::cancellation_signal signal;
  bool ended = false;
};

namespace {

constexpr std::string_view kLog = "vorpex::forward";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A cancelled coroutine throws "operation aborted" at its next co_await when the
// cancellation arrived just after an operation had completed; that is an ordinary end.
bool cancelled_in_passing(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// The outcome of a direction that may have ended by throwing; anything but a cancellation
// is a bug and goes on.
Status outcome(const std::exception_ptr& thrown, Status status) {
  if (!thrown) return status;
  if (cancelled_in_passing(thrown)) return errors::cancelled();
  std::rethrow_exception(thrown);
}

tl::unexpected<AppError> relay_failure(std::string_view why) {
  return errors::connection(fmt::format("转发数据搬运失败: {}", why));
}

asio::awaitable<Status> local_to_channel(tcp::socket& local, ssh::Channel& channel) {
  std::vector<std::uint8_t> buffer(kRelayBufferBytes);
  for (;;) {
    auto [ec, n] = co_await local.async_read_some(asio::buffer(buffer), kTuple);
    if (ec == asio::error::eof) {
      auto sent = co_await channel.send_eof();
      if (!sent) co_return relay_failure(reason(sent.error()));
      co_return Status{};
    }
    if (ec) co_return relay_failure(ec.message());
    auto written = co_await channel.write(ByteView(buffer.data(), n));
    if (!written) co_return relay_failure(reason(written.error()));
  }
}

// Writes what the socket takes at once, without a round through the I/O loop: a completed
// asynchronous write is handed to another I/O thread, one wake-up per write. The rest, if
// any, is written asynchronously.
asio::awaitable<boost::system::error_code> write_local(tcp::socket& local, asio::const_buffer bytes) {
  boost::system::error_code ec;
  const std::size_t sent = local.write_some(bytes, ec);
  if (ec == asio::error::would_block) ec.clear();
  if (ec || sent == bytes.size()) co_return ec;
  auto [async_ec, written] = co_await asio::async_write(local, bytes + sent, kTuple);
  co_return async_ec;
}

asio::awaitable<Status> channel_to_local(ssh::Channel& channel, tcp::socket& local) {
  std::vector<std::uint8_t> buffer(kRelayBufferBytes);
  boost::system::error_code ec;
  // The flag changes only synchronous operations, and only this direction makes any.
  local.non_blocking(true, ec);
  if (ec) co_return relay_failure(ec.message());
  for (;;) {
    auto n = co_await channel.read(buffer);
    if (!n) co_return relay_failure(reason(n.error()));
    if (*n == 0) {
      local.shutdown(tcp::socket::shutdown_send, ec);
      if (ec) co_return relay_failure(ec.message());
      co_return Status{};
    }
    ec = co_await write_local(local, asio::buffer(buffer.data(), *n));
    if (ec) co_return relay_failure(ec.message());
  }
}

// The parallel group's rule: keep waiting while directions end cleanly, cancel the other
// as soon as one fails.
struct StopOnFailure {
  asio::cancellation_type_t operator()(const std::exception_ptr& thrown, const Status& status) const {
    return thrown || !status ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
};

}  // namespace

std::string reason(const AppError& e) { return e.detail.empty() ? e.display() : e.detail; }

asio::awaitable<Status> copy_both_ways(tcp::socket& local, ssh::Channel& channel) {
  const auto ex = local.get_executor();
  auto [order, up_thrown, up, down_thrown, down] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, local_to_channel(local, channel), asio::deferred),
          asio::co_spawn(ex, channel_to_local(channel, local), asio::deferred))
          .async_wait(StopOnFailure{}, asio::use_awaitable);
  const Status sent = outcome(up_thrown, std::move(up));
  const Status received = outcome(down_thrown, std::move(down));
  // The direction that ended first failed first; the other may only have been cancelled.
  const Status& first = order[0] == 0 ? sent : received;
  if (!first) co_return first;
  co_return order[0] == 0 ? received : sent;
}

namespace {

asio::awaitable<void> relay(tcp::socket local, std::shared_ptr<ssh::Connection> connection, std::string remote_host,
                            std::uint16_t remote_port) {
  auto channel = co_await connection->open_direct_tcpip(std::move(remote_host), remote_port, "127.0.0.1", 0);
  boost::system::error_code ignored;
  if (!channel) {
    if (channel.error().kind != AppError::Kind::cancelled) {
      log::warn(kLog, "打开转发通道失败: {}", reason(channel.error()));
    }
    local.close(ignored);
    co_return;
  }
  if (auto copied = co_await copy_both_ways(local, *channel); !copied) {
    log::debug(kLog, "转发通道结束: {}", copied.error().display());
  }
  local.close(ignored);
  // Dropping the channel closes it.
}

asio::awaitable<void> reverse_relay(ssh::Channel channel, std::uint16_t local_port) {
  tcp::socket local(channel.connection()->strand());
  const tcp::endpoint target(asio::ip::address_v4::loopback(), local_port);
  auto [ec] = co_await local.async_connect(target, kTuple);
  if (ec) {
    // Dropping the channel closes it: the server closes its client's connection.
    if (ec != asio::error::operation_aborted) log::warn(kLog, "远程转发连接本地端口 {} 失败: {}", local_port, ec.message());
    co_return;
  }
  boost::system::error_code ignored;
  local.set_option(tcp::no_delay(true), ignored);
  if (auto copied = co_await copy_both_ways(local, channel); !copied) {
    log::debug(kLog, "转发通道结束: {}", copied.error().display());
  }
  local.close(ignored);
}

}  // namespace

void RelayGroup::spawn_reverse(ssh::Channel channel, std::uint16_t local_port) {
  const asio::any_io_executor ex = channel.connection()->strand();
  launch(ex, reverse_relay(std::move(channel), local_port));
}

void RelayGroup::spawn(tcp::socket local, std::shared_ptr<ssh::Connection> connection, std::string remote_host,
                       std::uint16_t remote_port) {
  const auto ex = local.get_executor();
  launch(ex, relay(std::move(local), std::move(connection), std::move(remote_host), remote_port));
}

void RelayGroup::launch(const asio::any_io_executor& ex, asio::awaitable<void> relay) {
  auto control = std::make_shared<RelayControl>(ex);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    relays_.emplace(id, control);
  }
  asio::co_spawn(control->executor, std::move(relay),
                 asio::bind_cancellation_slot(control->signal.slot(),
                                              [group = weak_from_this(), control, id](std::exception_ptr thrown) {
                                                control->ended = true;
                                                if (auto g = group.lock()) g->finished(id);
                                                if (thrown && !cancelled_in_passing(thrown)) {
                                                  LogEscaped("forward relay")(thrown);
                                                }
                                              }));
}

void RelayGroup::cancel_all() {
  std::unordered_map<std::uint64_t, std::shared_ptr<RelayControl>> relays;
  {
    std::lock_guard lock(mutex_);
    relays = relays_;
  }
  for (auto& [id, control] : relays) {
    (void)id;
    // The signal belongs to the relay's strand; a relay that ended meanwhile is left alone.
    asio::post(control->executor, [control] {
      if (!control->ended) control->signal.emit(asio::cancellation_type::terminal);
    });
  }
}

std::size_t RelayGroup::running() const {
  std::lock_guard lock(mutex_);
  return relays_.size();
}

void RelayGroup::finished(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  relays_.erase(id);
}

}  // namespace vorpex::forward::detail
