// Socket pairs and duplicates on Linux: a Unix socket pair, and F_DUPFD_CLOEXEC.
#include "platform/sockets.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/os_text.hpp"

namespace vorpex::platform {

Result<SocketPair> connected_socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return errors::internal(fmt::format("无法创建套接字对: {}", text::errno_text(errno)));
  return SocketPair{fds[0], fds[1], AF_UNIX, 0};
}

Result<NativeSocket> duplicate_socket(NativeSocket socket) {
  const int fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errors::internal(fmt::format("无法复制套接字: {}", text::errno_text(errno)));
  return fd;
}

void close_socket(NativeSocket socket) { ::close(socket); }

void shutdown_socket(NativeSocket socket) { ::shutdown(socket, SHUT_RDWR); }

bool receive_exact(NativeSocket socket, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::recv(socket, out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// MSG_NOSIGNAL: a peer that went away is a failed send, not a SIGPIPE for the process.
bool send_all(NativeSocket socket, ByteView data) {
  while (!data.empty()) {
    const ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data = data.subspan(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace vorpex::platform
