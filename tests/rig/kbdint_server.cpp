// The libssh server loop: an accept thread, and a thread per connection running libssh's
// blocking server calls. Stopping shuts the sockets down so those calls return.
#include "rig/kbdint_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "rig/user.hpp"
#include "rig/workdir.hpp"

namespace vorpex::rig {
namespace {

// libssh owns the socket once it is handed over and closes it in ssh_free; `closed` tells
// the stopping thread that the number may already belong to someone else.
struct Connection {
  // The socket number given to libssh. Once closed is set, this number must not be shut down
  // again.
  int fd = -1;
  bool closed = false;
  std::thread thread;
};

}  // namespace

// The settings are filled in before the acceptor starts and are only read afterwards. mutex guards
// connections, responses and logins, which the accept thread, every connection thread and the
// public readers all touch.
struct KbdintServer::Impl {
  std::vector<std::string> prompts;
  std::string user;
  std::string password;
  std::string host_key_path;
  int listener = -1;
  // An eventfd whose only job is to wake the accept loop for shutdown.
  int wake = -1;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::list<Connection> connections;
  std::vector<std::vector<std::string>> responses;
  int logins = 0;

  // Shutdown order: writing to wake ends the accept loop, so no connection is added after this.
  // Every socket libssh still holds is then shut down so its blocking calls return. closed is read
  // under the same lock that guards ssh_free, so a number already freed and possibly reused is
  // left alone. Threads are joined before the listener and eventfd are closed.
  ~Impl() {
    if (acceptor.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
      acceptor.join();
    }
    {
      std::lock_guard lock(mutex);
      for (auto& c : connections) {
        if (!c.closed) ::shutdown(c.fd, SHUT_RDWR);
      }
    }
    for (auto& c : connections) c.thread.join();
    if (listener >= 0) ::close(listener);
    if (wake >= 0) ::close(wake);
  }

  // Waits on wake and the listener with no timeout, and wake always wins. std::list keeps each
  // Connection at a fixed address as more are added, which the &c captured by the thread relies
  // on. The thread is created under the lock, so the destructor never sees a Connection without
  // one.
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{wake, POLLIN, 0}, {listener, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) return;
      if (!(fds[1].revents & POLLIN)) continue;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      Connection& c = connections.emplace_back();
      c.fd = fd;
      c.thread = std::thread([this, &c] { serve(c); });
    }
  }

  void serve(Connection& c) {
    // A bind per connection, used only to load the host key and adopt the accepted socket.
    ssh_bind bind = ssh_bind_new();
    ssh_session session = ssh_new();
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, host_key_path.c_str());
    if (ssh_bind_accept_fd(bind, session, c.fd) == SSH_OK &&
        ssh_handle_key_exchange(session) == SSH_OK) {
      ssh_set_auth_methods(session, SSH_AUTH_METHOD_INTERACTIVE);
      converse(session);
    }
    // ssh_free closes the socket. It runs under the lock together with setting closed, so the
    // destructor sees either an open socket or closed.
    ssh_disconnect(session);
    {
      std::lock_guard lock(mutex);
      ssh_free(session);
      c.closed = true;
    }
    ssh_bind_free(bind);
  }

  // Whether this message was the keyboard-interactive exchange, answered here. A response
  // carries no user name: `asked_user` keeps the one from the request that started it.
  bool authenticate(ssh_session session, ssh_message msg, std::string& asked_user) {
    if (ssh_message_subtype(msg) != SSH_AUTH_METHOD_INTERACTIVE) return false;
    // A request, not a response: the user name is kept, and all prompts go out in one information
    // request with echo off for each (the zeros in echo).
    if (!ssh_message_auth_kbdint_is_response(msg)) {
      const char* name = ssh_message_auth_user(msg);
      asked_user = name != nullptr ? name : "";
      std::vector<const char*> texts;
      std::vector<char> echo(prompts.size(), 0);
      for (const auto& p : prompts) texts.push_back(p.c_str());
      ssh_message_auth_interactive_request(msg, "", "", static_cast<unsigned>(texts.size()),
                                           texts.data(), echo.data());
      return true;
    }
    // A response is right only when the answer count equals the prompt count, the user from the
    // request matches, and every answer is the password. With the two default prompts, both
    // answers must be the password; one wrong answer fails. Every response is recorded, wrong ones
    // included.
    std::vector<std::string> answers;
    const int count = ssh_userauth_kbdint_getnanswers(session);
    for (int i = 0; i < count; ++i) {
      const char* answer = ssh_userauth_kbdint_getanswer(session, static_cast<unsigned>(i));
      answers.emplace_back(answer != nullptr ? answer : "");
    }
    bool right = answers.size() == prompts.size() && asked_user == user;
    for (const auto& a : answers) right = right && a == password;
    {
      std::lock_guard lock(mutex);
      responses.push_back(std::move(answers));
      if (right) ++logins;
    }
    if (right) {
      ssh_message_auth_reply_success(msg, 0);
    } else {
      // A failure offers keyboard-interactive again, so the client may retry.
      ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_INTERACTIVE);
      ssh_message_reply_default(msg);
    }
    return true;
  }

  void converse(ssh_session session) {
    std::string asked_user;
    // ssh_message_get returns null once the connection ends, including after the destructor's
    // shutdown.
    while (ssh_message msg = ssh_message_get(session)) {
      const int type = ssh_message_type(msg);
      const int subtype = ssh_message_subtype(msg);
      bool answered = false;
      if (type == SSH_REQUEST_AUTH) {
        answered = authenticate(session, msg, asked_user);
      } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
        answered = ssh_message_channel_request_open_reply_accept(msg) != nullptr;
      } else if (type == SSH_REQUEST_CHANNEL) {
        ssh_channel channel = ssh_message_channel_request_channel(msg);
        ssh_message_channel_request_reply_success(msg);
        answered = true;
        if (subtype == SSH_CHANNEL_REQUEST_EXEC || subtype == SSH_CHANNEL_REQUEST_SHELL) {
          ssh_channel_request_send_exit_status(channel, 0);
          ssh_channel_send_eof(channel);
          ssh_channel_close(channel);
        }
      }
      // Anything left unanswered gets libssh's default reply. Authentication requests are told
      // that keyboard-interactive is the only method.
      if (!answered) {
        if (type == SSH_REQUEST_AUTH)
          ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_INTERACTIVE);
        ssh_message_reply_default(msg);
      }
      ssh_message_free(msg);
    }
  }
};

Expected<KbdintServer> KbdintServer::start(KbdintServerOptions options) {
  auto dir = instance_dir("kbdint-server");
  if (!dir) return tl::unexpected(dir.error());
  // A fresh ed25519 host key per server, in its own instance directory.
  auto key = generate_key(*dir, "ssh_host_ed25519_key", KeyKind::ed25519);
  if (!key) return tl::unexpected(key.error());

  auto impl = std::make_unique<Impl>();
  impl->prompts = std::move(options.prompts);
  impl->user = kTestUserName;
  impl->password = kTestUserPassword;
  impl->host_key_path = key->private_key.string();
  impl->wake = ::eventfd(0, EFD_CLOEXEC);
  impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Loopback with port 0 (addr is zero-initialized), so the kernel picks a free port, which
  // getsockname reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (impl->wake < 0 || impl->listener < 0 ||
      ::bind(impl->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listener, 16) != 0 ||
      ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // An early return destroys impl, which closes whichever descriptors were opened. Nothing needs
    // joining yet.
    return fail(fmt::format("keyboard-interactive server cannot listen: {}", std::strerror(errno)));
  }
  KbdintServer server(std::move(impl));
  server.port = ntohs(addr.sin_port);
  server.user = kTestUserName;
  server.password = kTestUserPassword;
  server.host_key = HostKey{key->type, key->private_key, key->public_key, key->fingerprint};
  // The thread captures the heap Impl, not the KbdintServer. Moving the server moves only the
  // pointer, so the thread's pointer stays valid.
  Impl* raw = server.impl_.get();
  raw->acceptor = std::thread([raw] { raw->accept_loop(); });
  return server;
}

// These are defined here because unique_ptr<Impl> needs Impl complete to move and destroy it.
KbdintServer::KbdintServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KbdintServer::KbdintServer(KbdintServer&&) noexcept = default;
KbdintServer& KbdintServer::operator=(KbdintServer&&) noexcept = default;
KbdintServer::~KbdintServer() = default;

// Returns a copy taken under the lock, so callers never share the live list with the connection
// threads.
std::vector<std::vector<std::string>> KbdintServer::responses() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->responses;
}

int KbdintServer::logins() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->logins;
}

}  // namespace vorpex::rig
