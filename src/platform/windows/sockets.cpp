// Socket pairs and duplicates on Windows. There is no socketpair: a pair is a loopback TCP
// connection made through a listener of our own, whose accepted end must be our connecting
// socket. A duplicate is made with WSADuplicateSocket for this very process.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <utility>

#include <fmt/format.h>

#include "platform/sockets.hpp"

namespace vorpex::platform {
namespace {

// Another local program could connect to our listener first; its connections are closed,
// and after this many the pair is given up rather than waiting on.
constexpr int kStrangersAllowed = 8;

class Socket {
 public:
  explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
  Socket(Socket&& other) noexcept : s_(std::exchange(other.s_, INVALID_SOCKET)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SOCKET get() const { return s_; }
  SOCKET release() { return std::exchange(s_, INVALID_SOCKET); }

 private:
  SOCKET s_;
};

tl::unexpected<AppError> failure(std::string_view what) {
  return errors::internal(fmt::format("{}: 错误 {}", what, WSAGetLastError()));
}

// Asio starts Winsock with its first socket; these calls may come before that (tests).
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Overlapped, as Asio's completion port needs; never inherited by a program we start.
Socket tcp_socket() { return Socket(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)); }

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Small requests and replies go out at once rather than waiting for an acknowledgement.
void no_delay(SOCKET s) {
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

Result<Socket> loopback_listener(sockaddr_in& address) {
  Socket listener = tcp_socket();
  if (listener.get() == INVALID_SOCKET) return failure("无法创建套接字");
  // No other socket may bind the same port while ours listens there.
  BOOL exclusive = TRUE;
  setsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), 1) != 0 || getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return failure("无法监听本机回环地址");
  return listener;
}

// Accepts until the connection from `expected` arrives, closing any other.
Result<Socket> accept_from(const Socket& listener, const sockaddr_in& expected) {
  for (int strangers = 0; strangers <= kStrangersAllowed; ++strangers) {
    sockaddr_in peer{};
    int length = sizeof peer;
    Socket accepted(accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length));
    if (accepted.get() == INVALID_SOCKET) return failure("无法接受本机连接");
    if (length == sizeof peer && peer.sin_family == AF_INET && same_address(peer, expected)) return accepted;
  }
  return errors::internal("本机回环连接被其他程序抢占");
}

}  // namespace

Result<SocketPair> connected_socket_pair() {
  if (!winsock_ready()) return failure("无法初始化 Winsock");
  sockaddr_in address{};
  auto listener = loopback_listener(address);
  if (!listener) return tl::unexpected(listener.error());
  Socket client = tcp_socket();
  if (client.get() == INVALID_SOCKET) return failure("无法创建套接字");
  sockaddr_in client_address{};
  int length = sizeof client_address;
  if (connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(client.get(), reinterpret_cast<sockaddr*>(&client_address), &length) != 0)
    return failure("无法连接本机回环地址");
  auto server = accept_from(*listener, client_address);
  if (!server) return tl::unexpected(server.error());
  SetHandleInformation(reinterpret_cast<HANDLE>(server->get()), HANDLE_FLAG_INHERIT, 0);
  no_delay(client.get());
  no_delay(server->get());
  return SocketPair{client.release(), server->release(), AF_INET, IPPROTO_TCP};
}

// libssh's non-blocking session reads until the socket would block, so its handle must
// not block; Asio's handle works either way.
Result<NativeSocket> duplicate_socket(NativeSocket socket) {
  if (!winsock_ready()) return failure("无法初始化 Winsock");
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(socket, GetCurrentProcessId(), &info) != 0) return failure("无法复制套接字");
  Socket copy(WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (copy.get() == INVALID_SOCKET) return failure("无法复制套接字");
  u_long non_blocking = 1;
  if (ioctlsocket(copy.get(), FIONBIO, &non_blocking) != 0) return failure("无法复制套接字");
  return copy.release();
}

void close_socket(NativeSocket socket) { closesocket(socket); }

// A shutdown alone need not end a receive blocked on this very socket in another thread;
// cancelling the socket's pending I/O does.
void shutdown_socket(NativeSocket socket) {
  shutdown(socket, SD_BOTH);
  CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

bool receive_exact(NativeSocket socket, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const int want = static_cast<int>(std::min<std::size_t>(out.size() - got, INT_MAX));
    const int n = recv(socket, reinterpret_cast<char*>(out.data() + got), want, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool send_all(NativeSocket socket, ByteView data) {
  while (!data.empty()) {
    const int want = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    const int n = send(socket, reinterpret_cast<const char*>(data.data()), want, 0);
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace vorpex::platform
