// The supervisor's main loop, its attempts and the putting back together of a session.
#include "session/supervisor.hpp"

#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "core/spawn.hpp"
#include "core/strand.hpp"
#include "core/time.hpp"
#include "session/session_manager.hpp"
#include "ssh/establish.hpp"
#include "ssh/private_key.hpp"

namespace vorpex::session {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLog = "vorpex::session";

// A fresh copy of the kept parameters with the private keys read from their files again,
// so that a key replaced on disk is the one used. Blocking (file reads).
Status reload_key(ssh::ConnectParams& p) {
  // Only a key loaded from a file is reloaded; without a key or a path the parameters stay as they
  // are and this succeeds.
  if (!p.private_key || !p.key_path) return {};
  auto key = ssh::load_private_key(*p.key_path, p.key_passphrase);
  if (!key) return tl::unexpected(key.error());
  p.private_key = std::move(*key);
  return {};
}

// By value, so setup.params are never altered; a failure on either the target's key or the jump
// host's key fails the whole reload.
Result<ssh::ConnectParams> reload_keys(ssh::ConnectParams params) {
  if (auto ok = reload_key(params); !ok) return tl::unexpected(ok.error());
  if (params.jump && params.jump->private_key) {
    // The jump parameters are const behind a shared pointer, so they are copied, refreshed and
    // wrapped in a new pointer.
    ssh::ConnectParams jump = *params.jump;
    if (auto ok = reload_key(jump); !ok) return tl::unexpected(ok.error());
    params.jump = std::make_shared<const ssh::ConnectParams>(std::move(jump));
  }
  return params;
}

}  // namespace

struct Supervisor::State {
  State(SupervisorSetup s) : setup(std::move(s)), strand(asio::make_strand(setup.io)), sleep(strand) {}

  SupervisorSetup setup;
  Strand strand;
  // On the strand: set by cancel(), which also ends the sleep between attempts.
  bool stopped = false;
  asio::steady_timer sleep;

  const std::string& id() const { return setup.session_id; }

  // Through the weak pointer: once the entry is gone, the state change is dropped.
  void set_state(SessionState state) const {
    if (auto entry = setup.entry.lock()) entry->set_state(state);
  }

  asio::awaitable<void> notice(std::string state, std::string message) {
    SessionNotice notice{std::move(state), std::nullopt, std::nullopt, std::move(message)};
    co_await setup.sink->send_notice(std::move(notice));
  }

  // Sends the last notice and the end frame, leaving the session in `state`.
  asio::awaitable<void> finish(SessionState state, std::string notice_state, std::string message) {
    set_state(state);
    co_await notice(std::move(notice_state), std::move(message));
    co_await setup.sink->send_end();
  }

  struct GiveUp {};
  struct TryNext {};
  struct Aborted {};  // the session ended: nothing more is sent
  using Outcome = std::variant<std::shared_ptr<Terminal>, GiveUp, TryNext, Aborted>;

  static asio::awaitable<void> run(std::shared_ptr<State> self, std::shared_ptr<Terminal> terminal);
  // The new terminal, GiveUp or Aborted.
  asio::awaitable<Outcome> reconnect();
  asio::awaitable<Outcome> attempt(int n);
};

// One pass per terminal; a successful reconnection swaps in the new terminal for the next pass.
// Each exit either sends a final notice and end frame or, after a stop or abort, sends nothing.
asio::awaitable<void> Supervisor::State::run(std::shared_ptr<State> self, std::shared_ptr<Terminal> terminal) {
  for (;;) {
    const auto outcome = co_await terminal->outcome();
    // An empty outcome means the terminal was stopped rather than ended; that, or cancel() having
    // run, ends supervision with nothing sent.
    if (!outcome || self->stopped) {
      log::info(kLog, "会话 {} 已关闭，守护任务退出", self->id());
      co_return;
    }
    if (const auto* exited = std::get_if<TerminalExited>(&*outcome)) {
      log::info(kLog, "会话 {} 的远端 shell 已退出（状态码 {}）", self->id(), exited->status);
      co_await self->finish(SessionState::disconnected, "closed",
                            fmt::format("远端 shell 已退出（状态码 {}）", exited->status));
      co_return;
    }
    const std::string reason = std::get<TerminalFailed>(*outcome).reason;
    log::warn(kLog, "会话 {} 连接断开：{}", self->id(), reason);
    if (!self->setup.auto_reconnect) {
      co_await self->finish(SessionState::failed, "disconnected", "连接已断开，自动重连已关闭");
      co_return;
    }
    self->set_state(SessionState::reconnecting);
    co_await self->notice("reconnecting", fmt::format("连接已断开（{}），正在尝试重连", reason));
    auto next = co_await self->reconnect();
    // Aborted means the supervisor was cancelled or the session ended, so no further frame is
    // sent.
    if (std::holds_alternative<Aborted>(next)) co_return;
    if (std::holds_alternative<GiveUp>(next)) {
      co_await self->finish(SessionState::failed, "disconnected", "重连失败，已放弃重试");
      co_return;
    }
    terminal = std::move(std::get<std::shared_ptr<Terminal>>(next));
  }
}

// Attempts are numbered from 1; e.g. attempt 3 announces 8000 ms and, in its message, 8 seconds.
asio::awaitable<Supervisor::State::Outcome> Supervisor::State::reconnect() {
  for (int n = 1; n <= static_cast<int>(kReconnectDelays.size()); ++n) {
    // Checked before each notice and again after the sleep, since cancel() may land at either
    // point.
    if (stopped) co_return Aborted{};
    const auto delay = kReconnectDelays[static_cast<std::size_t>(n - 1)];
    SessionNotice notice{"reconnecting", static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(delay.count()),
                         fmt::format("第 {} 次重连将在 {} 秒后开始", n, delay.count() / 1000)};
    co_await setup.sink->send_notice(std::move(notice));
    // scaled() shortens the delay under test; the as_tuple wait never throws, so a sleep cut short
    // by cancel() falls through to the stopped check.
    sleep.expires_after(scaled(delay));
    co_await sleep.async_wait(asio::as_tuple(asio::use_awaitable));
    if (stopped) co_return Aborted{};
    auto result = co_await attempt(n);
    // Only TryNext goes on to the next delay; a terminal, GiveUp or Aborted ends the loop.
    if (!std::holds_alternative<TryNext>(result)) co_return result;
  }
  co_return GiveUp{};
}

asio::awaitable<Supervisor::State::Outcome> Supervisor::State::attempt(int n) {
  // Key files are read on the blocking executor, off the I/O threads; reload_keys receives its own
  // copy of setup.params.
  auto params = co_await on_blocking(setup.blocking, [this] { return reload_keys(setup.params); });
  if (stopped) co_return Aborted{};
  // A key that fails to load gives up outright rather than waiting out the remaining delays.
  if (!params) {
    log::error(kLog, "重连中止：无法加载私钥 — {}", params.error().display());
    co_return GiveUp{};
  }
  // Not interrupted by cancel(): an attempt ends within its connect timeout, and what it
  // made is dropped then.
  auto established = co_await ssh::establish_connection(setup.io, std::move(*params));
  if (stopped) {
    if (established && established->connection) established->connection->close();
    co_return Aborted{};
  }
  if (!established) {
    // Host-key errors end reconnection at once; any other error kind counts as a failed attempt
    // and the next delay follows.
    if (established.error().kind == AppError::Kind::host_key) {
      log::error(kLog, "重连被主机密钥校验阻断：{}", established.error().display());
      co_return GiveUp{};
    }
    log::warn(kLog, "第 {} 次重连失败：{}", n, established.error().display());
    co_return TryNext{};
  }
  // Even a connection that was made is not adopted when its host key is unknown or changed against
  // the snapshot in the setup.
  if (std::holds_alternative<ssh::HostKeyUnknown>(established->verdict)) {
    log::error(kLog, "重连中止：主机密钥未被信任");
    co_return GiveUp{};
  }
  if (std::holds_alternative<ssh::HostKeyChanged>(established->verdict)) {
    log::error(kLog, "重连中止：主机密钥已变更，需用户确认更新");
    co_return GiveUp{};
  }
  auto connection = established->connection;
  // Held until the "reconnected" notice has gone out, so the new login's first output
  // follows it.
  auto terminal = co_await open_terminal(connection, setup.terminal, setup.sink, true);
  if (!terminal) {
    log::error(kLog, "第 {} 次重连后打开终端失败：{}", n, terminal.error().display());
    connection->close();
    if (stopped) co_return Aborted{};
    co_return TryNext{};
  }
  auto entry = setup.entry.lock();
  // An entry that is gone and one that has ended both yield nothing and are handled alike below.
  const auto installed = entry ? entry->install(connection, *terminal) : std::nullopt;
  if (!installed) {
    // Nothing to restore into: the session ended while this attempt ran.
    log::warn(kLog, "会话 {} 已不存在，放弃恢复", id());
    (*terminal)->stop();
    connection->close();
    co_return Aborted{};
  }
  // Forwards are restored over the new connection only after install() has stopped the old ones.
  co_await forward::restore_forwards(entry->forwards(), connection, setup.auto_start);
  // install() cleared the flag, so install_cwd_hook does its work again instead of returning
  // early.
  if (installed->cwd_tracking) {
    // Into the shell just installed, over a client in the session's new SFTP slot.
    auto restored = co_await entry->install_cwd_hook();
    // A hook that cannot be restored does not fail the reconnection; it is only logged.
    if (!restored) log::warn(kLog, "重连后恢复目录跟踪失败：{}", restored.error().display());
  }
  log::info(kLog, "会话 {} 重连成功", id());
  co_await notice("reconnected", "已重新连接");
  (*terminal)->release();
  co_return std::move(*terminal);
}

Supervisor::Supervisor(SupervisorSetup setup) : state_(std::make_shared<State>(std::move(setup))) {}

// Posted to the strand, so the stopped check and the spawn are ordered with cancel(); a cancel()
// that ran first means run never starts.
void Supervisor::start(std::shared_ptr<Terminal> first) {
  asio::post(state_->strand, [state = state_, first = std::move(first)]() mutable {
    if (state->stopped) return;
    spawn_logged(state->strand, State::run(state, std::move(first)), fmt::format("supervisor of session {}", state->id()));
  });
}

// Only sets the flag and cuts the sleep short; a connect or terminal open in progress runs to its
// end and the flag is checked after it.
void Supervisor::cancel() {
  asio::post(state_->strand, [state = state_] {
    state->stopped = true;
    state->sleep.cancel();
  });
}

}  // namespace vorpex::session
