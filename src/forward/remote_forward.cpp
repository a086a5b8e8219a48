// Asking the server to listen, handing its channels to relays, and cancelling.
#include "forward/remote_forward.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/spawn.hpp"

namespace vorpex::forward::detail {

namespace {

constexpr std::string_view kLog = "vorpex::forward";

// The protocol's refusal carries no reason, so the message names the common causes instead.
tl::unexpected<AppError> refused(std::uint16_t remote_port) {
  return errors::connection(
      fmt::format("服务器拒绝在端口 {} 上监听远程转发（SSH 协议的拒绝答复不带原因：常见的是服务器上该端口已被占用，"
                  "或服务器不允许远程转发）",
                  remote_port));
}

// Never fails. A cancelled request, as when the session is ending, is silent; other errors are
// logged at debug level, and a refusal from the server is logged as a warning.
boost::asio::awaitable<void> cancel_quietly(std::shared_ptr<ssh::Connection> connection, std::string bind_host,
                                            std::uint16_t remote_port) {
  auto answer = co_await connection->cancel_remote(std::move(bind_host), remote_port);
  if (!answer) {
    if (answer.error().kind != AppError::Kind::cancelled) {
      log::debug(kLog, "取消远程转发 {} 失败: {}", remote_port, reason(answer.error()));
    }
  } else if (!*answer) {
    log::warn(kLog, "服务器拒绝取消远程转发 {}", remote_port);
  }
}

}  // namespace

std::string bind_address(const std::string& remote_host) { return remote_host.empty() ? "localhost" : remote_host; }

RemoteForward::RemoteForward(std::shared_ptr<ssh::Connection> connection, std::shared_ptr<RelayGroup> relays,
                             std::string bind_host, std::uint16_t remote_port, std::uint16_t local_port)
    : connection_(std::move(connection)),
      relays_(std::move(relays)),
      bind_host_(std::move(bind_host)),
      remote_port_(remote_port),
      local_port_(local_port) {}

Task<std::shared_ptr<RemoteForward>> RemoteForward::open(std::shared_ptr<ssh::Connection> connection,
                                                         std::shared_ptr<RelayGroup> relays, std::string bind_host,
                                                         std::uint16_t remote_port, std::uint16_t local_port) {
  // The forward exists before the request, so the connection can hand it channels. bind_host is
  // copied here because it is moved into the request next.
  auto forward = std::make_shared<RemoteForward>(connection, std::move(relays), bind_host, remote_port, local_port);
  auto answer = co_await connection->listen_remote(std::move(bind_host), remote_port, forward);
  // A request that could not be made is reported apart from a refusal, which is the false answer
  // below.
  if (!answer) co_return errors::connection(fmt::format("远程转发请求失败: {}", reason(answer.error())));
  if (!*answer) co_return refused(remote_port);
  co_return forward;
}

void RemoteForward::deliver(ssh::Channel channel) {
  // Once close() or abandon() has run, channels the server still opens are not relayed.
  if (closed_.load()) return;
  relays_->spawn_reverse(std::move(channel), local_port_);
}

boost::asio::awaitable<void> RemoteForward::close() {
  // The flag is set before the cancel is sent, so no channel arriving while the server answers is
  // relayed.
  closed_.store(true);
  co_await cancel_quietly(connection_, bind_host_, remote_port_);
}

void RemoteForward::abandon() {
  // exchange makes repeated abandon() calls, or an abandon() after close(), send no second cancel.
  if (closed_.exchange(true)) return;
  // The cancel is spawned on the connection's strand and not awaited, so abandon() returns at
  // once.
  spawn_logged(connection_->strand(), cancel_quietly(connection_, bind_host_, remote_port_), "remote forward cancel");
}

}  // namespace vorpex::forward::detail
