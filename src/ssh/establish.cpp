// The attempt: stream, handshake, host-key verdict, authentication.
#include "ssh/establish.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/address.hpp"
#include "core/strand.hpp"
#include "ssh/authenticate.hpp"
#include "ssh/jump.hpp"
#include "ssh/libssh_error.hpp"
#include "ssh/proxy.hpp"

namespace vorpex::ssh {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;
using Deadline = std::chrono::steady_clock::time_point;
// as_tuple returns the error code alongside the result instead of throwing, so each failure below
// becomes a Result.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Builds a connection error that names the target, e.g. a refused port 2222 on host h gives "无法连接到
// h:2222 — <system message>".
auto cannot_connect(const NormalizedAddress& target, std::string_view why) {
  return errors::connection(fmt::format("无法连接到 {}:{} — {}", target.host, target.port, why));
}

// A connected TCP socket as the generic stream the session runs on. Interactive sessions
// send small packets: no Nagle delay.
Result<StreamSocket> as_stream(tcp::socket socket) {
  // A failed no_delay only sets ec, and local_endpoint overwrites it. So only the endpoint and
  // release errors fail the conversion.
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  // The local endpoint supplies the address family (IPv4 or IPv6) for the generic protocol, which
  // is paired with IPPROTO_TCP.
  const auto endpoint = socket.local_endpoint(ec);
  if (ec) return errors::connection(ec.message());
  auto ex = socket.get_executor();
  // release() takes the descriptor out of the tcp::socket without closing it, so the new
  // StreamSocket on the same executor is its only owner.
  const int fd = socket.release(ec);
  if (ec) return errors::connection(ec.message());
  return StreamSocket(ex, asio::generic::stream_protocol(endpoint.protocol().family(), IPPROTO_TCP), fd);
}

asio::awaitable<Result<StreamSocket>> connect_direct(asio::any_io_executor ex, const NormalizedAddress& target) {
  tcp::resolver resolver(ex);
  // The resolver ignores per-operation cancellation; the attempt's timeout must still end
  // a slow name lookup.
  auto slot = (co_await asio::this_coro::cancellation_state).slot();
  // The slot is connected only when the caller can cancel this coroutine, e.g. through the
  // deadline race. Cancelling the resolver then ends async_resolve with operation_aborted.
  if (slot.is_connected()) slot.assign([&resolver](asio::cancellation_type) { resolver.cancel(); });
  auto [rec, results] = co_await resolver.async_resolve(target.host, std::to_string(target.port), kAsTuple);
  // Cleared at once, because the handler refers to the local resolver and must not outlive it.
  if (slot.is_connected()) slot.clear();
  // An abort becomes the cancelled error rather than a lookup failure, so the caller reports the
  // time-out instead.
  if (rec == asio::error::operation_aborted) co_return errors::cancelled();
  if (rec) co_return cannot_connect(target, rec.message());
  if (results.empty()) co_return cannot_connect(target, "无法解析到任何地址");
  tcp::socket socket(ex);
  // async_connect tries the resolved endpoints in order; on failure the error is the last
  // endpoint's.
  auto [cec, endpoint] = co_await asio::async_connect(socket, results, kAsTuple);
  if (cec == asio::error::operation_aborted) co_return errors::cancelled();
  if (cec) co_return cannot_connect(target, cec.message());
  auto stream = as_stream(std::move(socket));
  if (!stream) co_return cannot_connect(target, stream.error().detail);
  co_return stream;
}

asio::awaitable<Result<Established>> attempt(asio::any_io_executor ex, const ConnectParams& params, Deadline deadline);

// The jump host is reached by a full recursive attempt, which may use its own proxy or a further
// jump. It runs against the same deadline, so the whole chain shares one timeout.
asio::awaitable<Result<StreamSocket>> through_jump(asio::any_io_executor ex, const ConnectParams& jump_params,
                                                   const NormalizedAddress& target, Deadline deadline) {
  const auto jump_target = normalize_address(jump_params.address, jump_params.port);
  auto jump = co_await attempt(ex, jump_params, deadline);
  if (!jump) co_return tl::unexpected(jump.error());
  // Only a trusted jump key yields a connection here. An unknown or changed one cannot be
  // confirmed inside another host's attempt, so it becomes a host-key error naming the jump host.
  if (const auto* unknown = std::get_if<HostKeyUnknown>(&jump->verdict)) {
    co_return errors::host_key(
        fmt::format("跳板机 {}:{} 的主机密钥尚未确认（指纹 {}），请先单独连接一次该跳板机完成确认", jump_target.host,
                    jump_target.port, unknown->fingerprint));
  }
  if (const auto* changed = std::get_if<HostKeyChanged>(&jump->verdict)) {
    co_return errors::host_key(fmt::format(
        "跳板机 {}:{} 的主机密钥已变更！\n记录指纹: {}\n当前指纹: {}\n请先单独连接该跳板机并确认更新后再使用跳板",
        jump_target.host, jump_target.port, changed->stored_fingerprint, changed->presented_fingerprint));
  }
  // Ownership of the jump connection is handed to open_jump_tunnel.
  auto tunnel = co_await open_jump_tunnel(ex, std::move(jump->connection), target.host, target.port);
  // Cancellation passes through unchanged so the deadline still reads as a time-out. Other
  // failures gain the jump host and target in their message.
  if (!tunnel && tunnel.error().kind != AppError::Kind::cancelled) {
    co_return errors::connection(
        fmt::format("跳板机 {} 无法转发到 {}:{} — {}", jump_target.host, target.host, target.port, tunnel.error().detail));
  }
  co_return tunnel;
}

asio::awaitable<Result<StreamSocket>> open_stream(asio::any_io_executor ex, const ConnectParams& params,
                                                  const NormalizedAddress& target, Deadline deadline) {
  // A jump host takes precedence. When both are set, this host's proxy is not used, though the
  // jump's own params may carry one.
  if (params.jump) co_return co_await through_jump(ex, *params.jump, target, deadline);
  if (params.proxy) {
    auto socket = co_await open_proxy_tunnel(ex, *params.proxy, target.host, target.port);
    if (!socket) co_return tl::unexpected(socket.error());
    // The proxy's TCP socket gets the same no-delay and generic-stream conversion as a direct one.
    auto stream = as_stream(std::move(*socket));
    if (!stream) {
      co_return errors::connection(fmt::format("经代理 {}:{} 连接 {}:{} 失败 — {}", params.proxy->host,
                                               params.proxy->port, target.host, target.port, stream.error().detail));
    }
    co_return stream;
  }
  co_return co_await connect_direct(ex, target);
}

// The part of the attempt that touches libssh, on the connection's strand.
asio::awaitable<Result<Established>> handshake_and_authenticate(std::shared_ptr<detail::ConnectionCore> core,
                                                                const ConnectParams& params,
                                                                const NormalizedAddress& target, Deadline deadline) {
  // Makes a cancelled co_await return instead of throwing, so cancellation surfaces as the status
  // from wait_io.
  co_await asio::this_coro::throw_if_cancelled(false);
  ssh_session s = core->session();
  HostKeyChecker checker(target.host, target.port, params.known_hosts);
  for (;;) {
    // connect_step is non-blocking. Until the key exchange returns SSH_OK, each pending result
    // waits in wait_io for the socket, and SSH_ERROR ends the attempt with libssh's text.
    const int rc = core->connect_step();
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR) co_return cannot_connect(target, libssh_error_text(s));
    if (auto ok = co_await core->wait_io(); !ok) co_return tl::unexpected(ok.error());
  }
  // The key exchange is done and no authentication request has been sent yet: the key is
  // decided here, and an unknown or changed one ends the attempt before any credential
  // (password, signature or agent request) can leave the machine.
  ssh_key raw_key = nullptr;
  if (ssh_get_server_publickey(s, &raw_key) != SSH_OK || raw_key == nullptr) {
    co_return cannot_connect(target, libssh_error_text(s));
  }
  const KeyPtr server_key(raw_key);
  if (!checker.check(server_key.get())) {
    // An unknown or changed key is not an error. The attempt returns no connection plus the
    // verdict for the caller to report, and the core this frame holds is released.
    if (auto outcome = checker.failed_handshake_outcome()) co_return Established{nullptr, std::move(*outcome)};
    co_return cannot_connect(target, "服务器的主机密钥被拒绝");
  }

  // Authentication is given the same deadline, so a step such as the agent is bounded by it too.
  auto auth = co_await authenticate(core, params, deadline);
  if (!auth) co_return tl::unexpected(auth.error());
  if (*auth == AuthResult::lost) co_return cannot_connect(target, libssh_error_text(s));
  if (*auth == AuthResult::rejected) co_return errors::authentication("认证被服务器拒绝，请检查用户名或凭据");
  // The pump and keepalive start only after authentication succeeds. The core then belongs to the
  // new Connection.
  core->start();
  co_return Established{std::make_shared<Connection>(core), HostKeyTrusted{}};
}

// Runs on the connection's strand and ends by the deadline on its own, so the caller's time-out
// never has to reach across strands (see on_strand_uncancelled).
asio::awaitable<Result<Established>> before_deadline(asio::awaitable<Result<Established>> op, Deadline deadline) {
  // The timer runs on the connection's strand, the executor this coroutine runs on, so the race
  // below never crosses strands.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto outcome = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  // Index 1 means the timer won. The || operator has cancelled the handshake, and the attempt
  // reports cancelled.
  if (outcome.index() == 1) co_return errors::cancelled();
  co_return std::move(std::get<0>(outcome));
}

asio::awaitable<Result<Established>> attempt(asio::any_io_executor ex, const ConnectParams& params, Deadline deadline) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto target = normalize_address(params.address, params.port);
  auto stream = co_await open_stream(ex, params, target, deadline);
  if (!stream) co_return tl::unexpected(stream.error());

  // Every attempt, each jump hop included, gets a strand of its own on the same executor.
  const Strand strand = asio::make_strand(ex);
  auto core = detail::ConnectionCore::create(strand, std::move(*stream), params.username);
  if (!core) co_return cannot_connect(target, core.error());
  auto op = before_deadline(handshake_and_authenticate(std::move(*core), params, target, deadline), deadline);
  // Outer cancellation is not forwarded onto the strand; before_deadline ends the work there by
  // itself.
  co_return co_await on_strand_uncancelled(strand, std::move(op));
}

}  // namespace

Task<Established> establish_connection(asio::any_io_executor ex, ConnectParams params) {
  // connect_timeout is in seconds, e.g. 15 gives a deadline 15 s from now. Every step, jump hops
  // and authentication included, receives this one deadline.
  const auto timeout = std::chrono::seconds(params.connect_timeout);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  asio::steady_timer timer(ex, deadline);
  // Whichever side finishes first cancels the other. A firing timer therefore cancels the attempt
  // and whatever it had opened.
  auto outcome = co_await (attempt(ex, params, deadline) || timer.async_wait(asio::use_awaitable));
  // A step bounded by the same deadline (the agent) may fail at the very moment the timer
  // fires: past the deadline, the attempt as a whole has timed out.
  const bool late = outcome.index() == 0 && !std::get<0>(outcome) && std::chrono::steady_clock::now() >= deadline;
  // Example: the agent fails at 15.001 s of a 15 s timeout and its error wins the race. Since the
  // clock is past the deadline, it is still reported as the time-out.
  if (outcome.index() == 1 || late) {
    co_return errors::connection(fmt::format("连接超时（{} 秒内未完成握手）", params.connect_timeout));
  }
  // Index 0 that is not late is passed on as is, success or the step's own error.
  co_return std::move(std::get<0>(outcome));
}

}  // namespace vorpex::ssh
