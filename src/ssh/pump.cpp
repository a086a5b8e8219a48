// The event pump of a connection and its keepalive. The pump feeds libssh whatever the
// socket holds, round after round, and libssh's callbacks wake only the channels that got
// something; between bursts it sleeps until the socket has input, or takes output while
// libssh holds some.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <libssh/server.h>

#include <algorithm>

#include "core/log.hpp"
#include "core/time.hpp"
#include "ssh/channel_state.hpp"
#include "ssh/connection_core.hpp"
#include "ssh/libssh_error.hpp"

namespace vorpex::ssh::detail {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
constexpr auto use_awaitable = asio::as_tuple(asio::use_awaitable);

// A keepalive goes out after this long without input; three such intervals without a
// single byte from the server mean the link is dead (an idle but healthy server always
// answers the keepalive).
constexpr auto kKeepaliveInterval = 15s;
constexpr int kDeadAfterIntervals = 3;

// libssh reads at most 4 KiB from the socket per round: after this many rounds (64 KiB)
// the pump lets the strand's other coroutines (the channel readers) take their turn, so
// data flows on instead of piling up until the server's window closes.
constexpr int kRoundsPerTurn = 16;

// Asio's reactor is edge-triggered and a wait for writability is not tried at once: an
// edge that came between libssh's EAGAIN and our wait could be missed, so a pending write
// re-polls after this long.
constexpr auto kWriteRecheck = 10ms;

bool session_ended(ssh_session s) { return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0; }

}  // namespace

asio::awaitable<void> ConnectionCore::wait_readable() {
  // A peek is a real read for the reactor, tried at once: unlike a plain wait it cannot
  // miss input (or end of file) that arrived before it was issued.
  std::uint8_t byte = 0;
  co_await socket_.async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, use_awaitable);
}

asio::awaitable<void> ConnectionCore::wait_writable() {
  asio::steady_timer recheck(strand_, kWriteRecheck);
  co_await (socket_.async_wait(asio::socket_base::wait_write, use_awaitable) || recheck.async_wait(use_awaitable));
}

asio::awaitable<void> ConnectionCore::wait_socket(bool want_write) {
  if (want_write) {
    co_await (wait_readable() || wait_writable());
  } else {
    co_await wait_readable();
  }
}

void ConnectionCore::note_input() {
  if (raw_counter_.in_bytes != seen_input_bytes_) {
    seen_input_bytes_ = raw_counter_.in_bytes;
    last_input_ = std::chrono::steady_clock::now();
  }
}

asio::awaitable<void> ConnectionCore::pump(std::shared_ptr<ConnectionCore> self) {
  ssh_session s = self->session();
  while (!self->dead_) {
    int rounds = 0;
    for (;;) {
      const int rc = ssh_event_dopoll(self->event_.get(), 0);
      if (rc == SSH_AGAIN) break;
      if (rc == SSH_ERROR || session_ended(s)) {
        self->shutdown(libssh_error_text(s));
        co_return;
      }
      if (++rounds == kRoundsPerTurn) {
        rounds = 0;
        self->note_input();
        self->progress_.notify();
        co_await asio::post(self->strand_, asio::use_awaitable);
        if (self->dead_) co_return;
      }
    }
    self->note_input();
    if (session_ended(s)) {
      self->shutdown(libssh_error_text(s));
      co_return;
    }
    self->accept_tunnels();
    self->progress_.notify();
    co_await self->wait_socket((ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0);
  }
}

asio::awaitable<void> ConnectionCore::keepalive(std::shared_ptr<ConnectionCore> self) {
  const auto interval = scaled(kKeepaliveInterval);
  const auto dead_after = kDeadAfterIntervals * interval;
  while (!self->dead_) {
    self->note_input();
    const auto now = std::chrono::steady_clock::now();
    auto wake = self->last_input_ + interval;
    if (wake <= now) wake = now + interval;
    self->keepalive_timer_.expires_at(std::min(wake, self->last_input_ + dead_after));
    co_await self->keepalive_timer_.async_wait(use_awaitable);
    if (self->dead_) co_return;
    self->note_input();
    const auto silent = std::chrono::steady_clock::now() - self->last_input_;
    if (silent >= dead_after) {
      log::warn("vorpex::ssh", "服务器在 {} 个保活间隔内没有任何回应，判定链路中断", kDeadAfterIntervals);
      self->shutdown(fmt::format("服务器 {} 秒内没有回应保活请求",
                                 std::chrono::duration_cast<std::chrono::seconds>(silent).count()));
      co_return;
    }
    if (silent < interval) continue;
    // A remote-forward request holds libssh's one global request; its answer shows that
    // the link lives as well as a keepalive's would.
    if (self->global_requests_.request_running) continue;
    // libssh keeps one keepalive outstanding: a call while the last one is unanswered only
    // polls for its reply, so the first call collects an answered one and the second sends
    // the next; on a dead link both merely poll.
    ssh_send_keepalive(self->session());
    ssh_send_keepalive(self->session());
    self->global_requests_.unanswered = true;
    if (session_ended(self->session())) {
      self->shutdown(libssh_error_text(self->session()));
      co_return;
    }
    self->kick();
  }
}

}  // namespace vorpex::ssh::detail
