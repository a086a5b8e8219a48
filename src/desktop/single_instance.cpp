// The hand-over socket: $XDG_RUNTIME_DIR/vorpex-<hash>.sock (a folder only its user can
// enter; the socket itself is 0600), else an abstract socket. Both ends check the other's
// user with SO_PEERCRED, so another user can neither take nor fake a hand-over.
#include "desktop/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/crypto.hpp"

namespace vorpex::desktop {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using local = asio::local::stream_protocol;

// Each side of the hand-over sends one newline-terminated line. The listener only checks that the
// request line is as long as kShow. The starting side only checks that its reply begins with
// kShown.
constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "ok\n";

// `size` is the exact length passed to bind and connect. A non-empty `path` marks a socket file,
// and that file is what gets unlinked later.
struct Address {
  sockaddr_un addr{};
  socklen_t size = 0;
  std::string path;  // empty: abstract
};

// Every start with the same data directory derives the same name: the SHA-256 of the weakly
// canonical path, cut to its first 8 bytes and written as hex. The error code from
// canonicalisation is not checked.
Address address_for(const fs::path& data_dir) {
  std::error_code ec;
  const std::string dir = fs::weakly_canonical(data_dir, ec).string();
  const auto digest = crypto::sha256(as_bytes(dir));
  const std::string name = "vorpex-" + crypto::hex(ByteView(digest.data(), 8));
  Address a;
  a.addr.sun_family = AF_UNIX;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute `XDG_RUNTIME_DIR` that exists as a directory is used. Any other value, or
  // none, selects the abstract socket.
  if (runtime != nullptr && *runtime == '/' && fs::is_directory(runtime, ec)) {
    a.path = (fs::path(runtime) / (name + ".sock")).string();
    // The path and its terminating NUL must fit in `sun_path`. When they do not, the path is
    // cleared so nothing is ever unlinked, and the abstract form is used instead.
    if (a.path.size() < sizeof(a.addr.sun_path)) {
      std::memcpy(a.addr.sun_path, a.path.c_str(), a.path.size() + 1);
      // The length counts the terminating NUL byte.
      a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + a.path.size() + 1);
      return a;
    }
    a.path.clear();
  }
  // `addr` is zero-initialised, so `sun_path[0]` stays NUL, which makes the name abstract. The uid
  // in the name keeps different users' names apart in the shared abstract namespace. The length
  // stops at the last character because abstract names are delimited by length, not by a NUL.
  const std::string abstract = name + "-" + std::to_string(::getuid());
  std::memcpy(a.addr.sun_path + 1, abstract.data(), abstract.size());
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
  return a;
}

// SO_PEERCRED reports the uid of the process at the other end of the connection. If getsockopt
// fails, the result is false.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Asks the running instance to show its window; true once it said it did.
bool hand_over(int fd) {
  // The listener's owner is checked before anything is sent, so a socket held by another user
  // never receives a request.
  if (!same_user(fd)) return false;
  // The 5-second receive timeout bounds the wait on an instance that accepts but never answers. On
  // timeout, recv fails and hand_over returns false.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // MSG_NOSIGNAL turns a peer that already closed into an EPIPE error instead of a SIGPIPE. A
  // partial send also counts as a failure.
  if (::send(fd, kShow.data(), kShow.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kShow.size())) return false;
  std::array<char, 8> reply{};
  // MSG_WAITALL asks for all 8 bytes. The answering coroutine ends after its write, which closes
  // its socket, so recv returns early with the 3 bytes of "ok\n" at end of stream.
  const ssize_t n = ::recv(fd, reply.data(), reply.size(), MSG_WAITALL);
  return n >= static_cast<ssize_t>(kShown.size()) && std::string_view(reply.data(), kShown.size()) == kShown;
}

// Returns the listening descriptor, or -1 with errno set by the step that failed.
int listen_on(const Address& a) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Only the owner may connect; the mask applies before any other thread exists.
  const mode_t old = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.size) == 0;
  ::umask(old);
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The accept loop and every answer coroutine share this object through shared_ptr. It lives as
// long as the last of them.
struct Server {
  local::acceptor acceptor;
  std::function<void()> show;
};

// The streambuf is capped at 64 bytes, so a longer line ends in an error instead of growing the
// buffer. `n` counts the bytes up to and including the newline, so any 5-byte line counts as the
// request.
asio::awaitable<void> answer(std::shared_ptr<Server> server, local::socket peer) {
  if (!same_user(peer.native_handle())) co_return;
  asio::streambuf in(64);
  auto [ec, n] = co_await asio::async_read_until(peer, in, '\n', asio::as_tuple(asio::use_awaitable));
  if (ec || n != kShow.size()) co_return;
  // `show` runs on the acceptor's executor. The result of the following write is ignored.
  server->show();
  co_await asio::async_write(peer, asio::buffer(kShown), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> server) {
  for (;;) {
    auto [ec, peer] = co_await server->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // Closing or cancelling the acceptor ends the loop. Other accept errors are skipped and the
    // loop keeps accepting.
    if (ec == asio::error::operation_aborted || !server->acceptor.is_open()) co_return;
    // Each connection is answered in its own coroutine, so a slow peer does not hold up later
    // accepts.
    if (!ec) asio::co_spawn(server->acceptor.get_executor(), answer(server, std::move(peer)), asio::detached);
  }
}

}  // namespace

// The moved-from lock is left with fd -1 and an empty path, so its destructor neither closes nor
// unlinks anything.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.path_.clear();
}

// Swapping hands this object's old descriptor and path to `other`, which releases them in its own
// destructor.
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  return *this;
}

// The descriptor is still open here only if serve was never called. Unlinking the socket file
// keeps the next start from finding a stale file. An abstract socket disappears once its last
// descriptor is closed.
InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

// The acceptor takes ownership of the descriptor, and fd_ is set to -1 so the destructor does not
// close it a second time. path_ is kept, so the file is still unlinked on destruction.
void InstanceLock::serve(asio::any_io_executor io, std::function<void()> show) {
  auto server = std::make_shared<Server>(Server{local::acceptor(io), std::move(show)});
  server->acceptor.assign(local(), fd_);
  fd_ = -1;
  asio::co_spawn(io, accept_loop(server), asio::detached);
}

// Makes up to three connect-or-listen rounds. A connect that succeeds always returns without a
// lock, and handed_over reports whether the running instance confirmed. A refused connect on a
// socket file removes the stale file before binding. A bind that hits EADDRINUSE means another
// start bound the address first, so the next round connects to it.
Claim claim_instance(const fs::path& data_dir) {
  const Address a = address_for(data_dir);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a socket the claim is empty, and the caller's start goes on without a lock.
    if (fd < 0) return {};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.size) == 0) {
      const bool done = hand_over(fd);
      ::close(fd);
      return Claim{std::nullopt, done};
    }
    // errno is saved before close, which could overwrite it.
    const int error = errno;
    ::close(fd);
    // Nobody answers on a socket file: its instance crashed, the file is stale.
    if (error == ECONNREFUSED && !a.path.empty()) ::unlink(a.path.c_str());
    if (const int listening = listen_on(a); listening >= 0) return Claim{InstanceLock(listening, a.path), false};
    // Any failure other than EADDRINUSE in socket, bind or listen gives up right away.
    if (errno != EADDRINUSE) return {};
  }
  // After three lost races the claim is empty.
  return {};
}

}  // namespace vorpex::desktop
