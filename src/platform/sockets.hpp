// The few socket operations the SSH engine needs beyond Asio: a second handle for a
// connected socket (libssh closes the one it is given), a connected pair of local stream
// sockets (the one-identity agent, a jump host's inner session), and blocking transfers on
// such a socket from a thread of its own.
#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace vorpex::platform {

// A socket as the system names it: a descriptor on Linux, a SOCKET on Windows (the same
// type as libssh's socket_t and Asio's native handle there).
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif
inline constexpr NativeSocket kNoSocket = static_cast<NativeSocket>(-1);

// Two connected stream sockets, neither inherited by programs this one starts. `family`
// and `protocol` are what a generic Asio stream socket needs to adopt either end: a Unix
// socket pair on Linux; on Windows a loopback TCP connection whose far end is checked to be
// our own connecting socket, so no other local program can take its place.
struct SocketPair {
  NativeSocket first = kNoSocket;
  NativeSocket second = kNoSocket;
  int family = 0;
  int protocol = 0;
};

// Fails with an internal error carrying the system's text.
Result<SocketPair> connected_socket_pair();

// A second handle for the same connected socket, not inherited by programs this one
// starts; closing either leaves the other usable.
Result<NativeSocket> duplicate_socket(NativeSocket socket);

void close_socket(NativeSocket socket);

// Ends both directions now: a blocked receive_exact on this socket returns, and the peer
// sees the end of the stream.
void shutdown_socket(NativeSocket socket);

// Blocking transfers that resume after interruptions by signals. False when the stream
// ended or failed first.
bool receive_exact(NativeSocket socket, std::span<std::uint8_t> out);
bool send_all(NativeSocket socket, ByteView data);

}  // namespace vorpex::platform
