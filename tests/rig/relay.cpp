// The relay's poll loop: one thread owns every socket; controls reach it through a command
// slot and an eventfd, and the caller waits until the loop has acted on them.
#include "rig/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vorpex::rig {
namespace {

// Caps the bytes waiting for one side: once pending[1 - i] reaches 64 KiB, run stops asking for
// POLLIN on side i, so reads pause until writes drain it. One recv adds at most 16 KiB, so a
// buffer can reach about 80 KiB.
constexpr std::size_t kBufferLimit = 64 * 1024;

// `none` marks the command slot as empty; control waits for it both before filling the slot and
// after, until the loop has taken the command.
enum class Command { none, close_all, reset_all, blackhole, resume, stop };

// A linger of zero seconds makes close discard any queued bytes and send RST instead of FIN.
void reset_close(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

// Closing a socket that still holds unread bytes sends RST, so read them away first.
void graceful_close(int fd) {
  // MSG_DONTWAIT makes the loop end at EAGAIN once nothing is buffered, and at 0 when the peer has
  // sent FIN, instead of blocking.
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
}

// Port 0 lets the kernel pick a free port, which start then reads back with getsockname.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// fd[0] is the accepted client, fd[1] the connection to the target. pending[i] holds bytes
// read from the other side that still have to be written to fd[i].
struct Pair {
  std::array<int, 2> fd{-1, -1};
  std::array<std::string, 2> pending;
  std::array<bool, 2> eof{false, false};   // fd[i] has sent FIN
  std::array<bool, 2> shut{false, false};  // FIN passed on to fd[i]
  // Set by pump on a socket error or an unexpected hang-up; finish_pairs then resets both sockets.
  bool failed = false;

  // A half-closed pair stays open. For example, after the client's FIN, it stays until the target
  // also sends FIN and both buffers are flushed.
  bool finished() const {
    return failed || (eof[0] && eof[1] && pending[0].empty() && pending[1].empty());
  }
};

}  // namespace

// The command slot, mutex and condition variable are shared with caller threads. accepted and open
// are atomic so any thread can read them. pairs and paused are touched only by the loop thread,
// and by the destructor after the join.
struct Relay::Impl {
  sockaddr_in target{};
  int listener = -1;
  int wake = -1;
  std::list<Pair> pairs;
  bool paused = false;
  std::atomic<int> accepted{0};
  std::atomic<int> open{0};

  std::mutex mutex;
  std::condition_variable done;
  Command command = Command::none;
  std::thread thread;

  // The loop thread is stopped and joined before the pairs are touched, because while it runs it
  // alone owns them.
  ~Impl() {
    if (thread.joinable()) {
      control(Command::stop);
      thread.join();
    }
    for (auto& pair : pairs) {
      for (int fd : pair.fd) graceful_close(fd);
    }
    if (listener >= 0) ::close(listener);
    if (wake >= 0) ::close(wake);
  }

  // The slot holds one command, so the first wait lets an earlier command be taken before this one
  // is stored. The eventfd write wakes poll. The second wait returns once apply_command has
  // emptied the slot and notified.
  void control(Command c) {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return command == Command::none; });
    command = c;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    done.wait(lock, [&] { return command == Command::none; });
  }

  // Returns false when the loop should end.
  bool apply_command() {
    std::uint64_t count = 0;
    // One read returns the whole eventfd counter and resets it to zero, so poll stops reporting it
    // readable.
    [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
    std::lock_guard lock(mutex);
    // Emptying the slot under the lock is what releases control's second wait.
    const Command c = std::exchange(command, Command::none);
    switch (c) {
      case Command::close_all:
      case Command::reset_all:
        for (auto& pair : pairs) {
          for (int fd : pair.fd) c == Command::reset_all ? reset_close(fd) : graceful_close(fd);
        }
        pairs.clear();
        break;
      // Only the flag changes. run then leaves every pair socket out of poll, so bytes stay in
      // kernel buffers, while the listener keeps accepting and connecting new pairs.
      case Command::blackhole: paused = true; break;
      case Command::resume: paused = false; break;
      case Command::none:
      case Command::stop: break;
    }
    // Updated before the notify, so open() already shows the new count when control returns.
    open = static_cast<int>(pairs.size());
    done.notify_all();
    return c != Command::stop;
  }

  // Accepts until accept4 fails (EAGAIN on the non-blocking listener), draining the whole backlog
  // in one round.
  void accept_all() {
    for (;;) {
      int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      ++accepted;
      int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The target is on loopback, so a blocking connect answers at once.
      if (upstream < 0 ||
          ::connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        // A client whose upstream cannot connect is reset. It counts in accepted but never in
        // open.
        if (upstream >= 0) ::close(upstream);
        reset_close(client);
        continue;
      }
      ::fcntl(upstream, F_SETFL, O_NONBLOCK);
      Pair pair;
      pair.fd = {client, upstream};
      pairs.push_back(std::move(pair));
    }
  }

  // Handles side i for one poll round: at most one recv from fd[i] into pending[1 - i], and one
  // send of pending[i] to fd[i].
  void pump(Pair& pair, std::size_t i, short revents) {
    const std::size_t other = 1 - i;
    if (revents & POLLIN) {
      char buffer[16384];
      ssize_t n = ::recv(pair.fd[i], buffer, sizeof buffer, 0);
      if (n > 0) {
        pair.pending[other].append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        pair.eof[i] = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        pair.failed = true;
      }
    } else if ((revents & POLLERR) || ((revents & POLLHUP) && !pair.eof[i])) {
      pair.failed = true;
    }
    if ((revents & POLLOUT) && !pair.pending[i].empty()) {
      // MSG_NOSIGNAL turns a write to a reset peer into an EPIPE error rather than SIGPIPE. A
      // partial send erases only the bytes that were sent.
      ssize_t n = ::send(pair.fd[i], pair.pending[i].data(), pair.pending[i].size(), MSG_NOSIGNAL);
      if (n > 0) {
        pair.pending[i].erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        pair.failed = true;
      }
    }
  }

  void finish_pairs() {
    for (auto it = pairs.begin(); it != pairs.end();) {
      Pair& pair = *it;
      for (std::size_t i = 0; i < 2; ++i) {
        // Passes a FIN on once: when fd[1 - i] has ended and everything owed to fd[i] is flushed,
        // fd[i]'s write side is shut.
        if (pair.eof[1 - i] && pair.pending[i].empty() && !pair.shut[i]) {
          ::shutdown(pair.fd[i], SHUT_WR);
          pair.shut[i] = true;
        }
      }
      if (pair.failed) {
        // One side broke off: let the other side see a reset too, as it would without us.
        for (int fd : pair.fd) reset_close(fd);
        it = pairs.erase(it);
      } else if (pair.finished()) {
        for (int fd : pair.fd) ::close(fd);
        it = pairs.erase(it);
      } else {
        ++it;
      }
    }
    open = static_cast<int>(pairs.size());
  }

  void run() {
    for (;;) {
      // The poll set is rebuilt each round from the pair state. The eventfd is at index 0 and the
      // listener at 1, so pair entry k belongs to owners[k - 2].
      std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}};
      std::vector<std::pair<Pair*, std::size_t>> owners;
      if (!paused) {
        for (auto& pair : pairs) {
          for (std::size_t i = 0; i < 2; ++i) {
            short events = 0;
            if (!pair.eof[i] && pair.pending[1 - i].size() < kBufferLimit) events |= POLLIN;
            if (!pair.pending[i].empty()) events |= POLLOUT;
            // A side with nothing left to do would only report its hang-up over and over.
            if (events == 0) continue;
            fds.push_back({pair.fd[i], events, 0});
            owners.emplace_back(&pair, i);
          }
        }
      }
      // No timeout: only the eventfd, the listener or pair traffic wake the loop.
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (std::size_t k = 2; k < fds.size(); ++k) {
        if (fds[k].revents != 0) pump(*owners[k - 2].first, owners[k - 2].second, fds[k].revents);
      }
      // Runs after every pump, so no erased Pair is reached through owners. Accepting comes later,
      // so new pairs join the poll set next round.
      finish_pairs();
      if (fds[1].revents & POLLIN) accept_all();
      open = static_cast<int>(pairs.size());
      // The command is applied last, after this round's traffic. stop ends the loop here.
      if ((fds[0].revents & POLLIN) && !apply_command()) return;
    }
  }
};

Expected<Relay> Relay::start(const std::string& target_host, std::uint16_t target_port) {
  auto impl = std::make_unique<Impl>();
  impl->target.sin_family = AF_INET;
  impl->target.sin_port = htons(target_port);
  // The target is parsed before any descriptor opens. On every failure return, the Impl destructor
  // closes whichever of wake and listener opened, with no thread to join.
  if (::inet_pton(AF_INET, target_host.c_str(), &impl->target.sin_addr) != 1) {
    return fail(fmt::format("relay target {} is not an IPv4 address", target_host));
  }
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  auto addr = loopback_address(0);
  socklen_t len = sizeof addr;
  if (impl->wake < 0 || impl->listener < 0 ||
      ::bind(impl->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listener, 64) != 0 ||
      ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return fail(fmt::format("relay cannot listen: {}", std::strerror(errno)));
  }
  Relay relay(std::move(impl));
  relay.port = ntohs(addr.sin_port);
  // The thread holds the Impl pointer, not the Relay, so moving the Relay (and its unique_ptr)
  // leaves the loop's object in place.
  Impl* raw = relay.impl_.get();
  raw->thread = std::thread([raw] { raw->run(); });
  return relay;
}

Relay::Relay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Relay::Relay(Relay&&) noexcept = default;
Relay& Relay::operator=(Relay&&) noexcept = default;
// Destroying the Impl stops and joins the loop thread before its sockets close.
Relay::~Relay() = default;

// Each control blocks until the loop thread has applied it.
void Relay::close_all() {
  impl_->control(Command::close_all);
}
void Relay::reset_all() {
  impl_->control(Command::reset_all);
}
void Relay::blackhole() {
  impl_->control(Command::blackhole);
}
void Relay::resume() {
  impl_->control(Command::resume);
}
int Relay::accepted() const {
  return impl_->accepted;
}
int Relay::open() const {
  return impl_->open;
}

}  // namespace vorpex::rig
