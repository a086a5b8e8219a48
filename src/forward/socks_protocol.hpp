// What a SOCKS client on the dynamic forward's listener says and what it is answered, as
// pure byte work: SOCKS5 (RFC 1928, no authentication, as on a loopback listener) and
// SOCKS4 with the 4a host-name form. Only CONNECT is carried; BIND and UDP ASSOCIATE
// are refused with their protocol's reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.hpp"

namespace vorpex::forward::socks {

// A client that sends more than this before its request is complete is not speaking SOCKS.
inline constexpr std::size_t kMaxHandshakeBytes = 1024;

// SOCKS5 reply codes used here.
inline constexpr std::uint8_t kSucceeded = 0x00;
inline constexpr std::uint8_t kGeneralFailure = 0x01;
inline constexpr std::uint8_t kCommandNotSupported = 0x07;
inline constexpr std::uint8_t kAddressTypeNotSupported = 0x08;

// The bytes seen so far end before the message does.
struct NeedMore {};
// Not a message of the protocol: the connection is closed without an answer.
struct Malformed {};

// SOCKS5 method selection.
struct Greeting {
  bool no_auth_offered = false;
  std::size_t size = 0;  // bytes the greeting took
};

// A request whose target is known. `command` is the protocol's: 1 CONNECT, 2 BIND,
// 3 UDP ASSOCIATE.
struct Request {
  int version = 5;
  std::uint8_t command = 0;
  std::string host;  // as the client named it; the SSH server resolves names
  std::uint16_t port = 0;
  std::size_t size = 0;  // bytes the request took

  bool is_connect() const { return command == 1; }
};

// A SOCKS5 request whose address type this side does not know: answered with `reply`,
// then closed (its length is unknown, so nothing after it can be read).
struct Refused {
  std::uint8_t reply = kAddressTypeNotSupported;
};

using GreetingParse = std::variant<NeedMore, Malformed, Greeting>;
using RequestParse = std::variant<NeedMore, Malformed, Refused, Request>;

GreetingParse parse_greeting(ByteView bytes);
RequestParse parse_socks5_request(ByteView bytes);
// SOCKS4 and 4a: the user id is read and ignored.
RequestParse parse_socks4_request(ByteView bytes);

// The method selection answer: "no authentication", or "no acceptable methods".
std::vector<std::uint8_t> greeting_reply(bool accepted);
// The answer to a request of `version` with a SOCKS5 reply `code` (SOCKS4 knows only
// granted, for kSucceeded, and rejected). The bound address is left as zeros: the
// listener has no meaningful one to give.
std::vector<std::uint8_t> request_reply(int version, std::uint8_t code);

}  // namespace vorpex::forward::socks
