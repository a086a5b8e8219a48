// Parsing the SOCKS client's greeting and request, and building the answers.
#include "forward/socks_protocol.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <boost/asio/ip/address_v6.hpp>

namespace vorpex::forward::socks {
namespace {

// Values of a SOCKS5 request's address-type byte, b[3]; any other value is answered with
// kAddressTypeNotSupported.
constexpr std::uint8_t kAddressIpv4 = 1;
constexpr std::uint8_t kAddressDomain = 3;
constexpr std::uint8_t kAddressIpv6 = 4;
// SOCKS4's answers.
constexpr std::uint8_t kSocks4Granted = 0x5A;
constexpr std::uint8_t kSocks4Rejected = 0x5B;

// Big-endian: bytes 0x1F 0x90 give port 8080.
std::uint16_t port_at(ByteView b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

std::string ipv4_text(ByteView b) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::string ipv6_text(ByteView b) {
  boost::asio::ip::address_v6::bytes_type raw;
  std::copy_n(b.begin(), raw.size(), raw.begin());
  return boost::asio::ip::address_v6(raw).to_string();
}

// The length of the NUL-ended string at `from`, or nothing while its end is not there yet.
std::optional<std::size_t> terminated(ByteView b, std::size_t from) {
  const auto end = std::find(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), std::uint8_t{0});
  if (end == b.end()) return std::nullopt;
  return static_cast<std::size_t>(end - b.begin()) - from;
}

// Caps what is buffered for a SOCKS4 request, whose NUL-ended fields have no length bound of their
// own.
RequestParse too_long_or_more(ByteView b) {
  if (b.size() >= kMaxHandshakeBytes) return Malformed{};
  return NeedMore{};
}

}  // namespace

GreetingParse parse_greeting(ByteView b) {
  // The version is checked before the length, so a wrong first byte fails on the first read.
  if (!b.empty() && b[0] != 5) return Malformed{};
  if (b.size() < 2) return NeedMore{};
  if (b[1] == 0) return Malformed{};
  // Example: 05 02 00 02 gives size 4, and no_auth_offered is true because method 0 is listed.
  const std::size_t size = 2 + b[1];
  if (b.size() < size) return NeedMore{};
  const auto methods = b.subspan(2, b[1]);
  return Greeting{std::find(methods.begin(), methods.end(), std::uint8_t{0}) != methods.end(), size};
}

RequestParse parse_socks5_request(ByteView b) {
  if (!b.empty() && b[0] != 5) return Malformed{};
  if (b.size() < 5) return NeedMore{};
  if (b[2] != 0) return Malformed{};
  Request r{.version = 5, .command = b[1]};
  std::size_t address_size = 0;
  switch (b[3]) {
    case kAddressIpv4: address_size = 4; break;
    case kAddressIpv6: address_size = 16; break;
    case kAddressDomain:
      if (b[4] == 0) return Malformed{};
      // The length byte plus the name: for "a.io", b[4] is 4, address_size 5, and r.size is 4 + 5
      // + 2 = 11.
      address_size = 1 + std::size_t{b[4]};
      break;
    // An unknown type leaves the request's length unknown, so it cannot be consumed.
    default: return Refused{kAddressTypeNotSupported};
  }
  r.size = 4 + address_size + 2;
  if (b.size() < r.size) return NeedMore{};
  const auto address = b.subspan(4, address_size);
  if (b[3] == kAddressIpv4) r.host = ipv4_text(address);
  else if (b[3] == kAddressIpv6) r.host = ipv6_text(address);
  else r.host.assign(address.begin() + 1, address.end());
  r.port = port_at(b, 4 + address_size);
  return r;
}

RequestParse parse_socks4_request(ByteView b) {
  if (!b.empty() && b[0] != 4) return Malformed{};
  // Nine bytes is the shortest request: version, command, port, IPv4 address, then an empty user
  // id's NUL.
  if (b.size() < 9) return too_long_or_more(b);
  Request r{.version = 4, .command = b[1], .port = port_at(b, 2)};
  const auto user = terminated(b, 8);
  if (!user) return too_long_or_more(b);
  // The user id and its NUL follow the 8-byte header, so an empty id gives 9.
  r.size = 8 + *user + 1;
  // 0.0.0.x with x not zero: the host name follows the user id (4a).
  if (b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] != 0) {
    const auto name = terminated(b, r.size);
    if (!name) return too_long_or_more(b);
    if (*name == 0) return Malformed{};
    r.host.assign(b.begin() + static_cast<std::ptrdiff_t>(r.size),
                  b.begin() + static_cast<std::ptrdiff_t>(r.size + *name));
    r.size += *name + 1;
  } else {
    r.host = ipv4_text(b.subspan(4, 4));
  }
  return r;
}

// 0xFF is "no acceptable methods".
std::vector<std::uint8_t> greeting_reply(bool accepted) { return {5, accepted ? std::uint8_t{0} : std::uint8_t{0xFF}}; }

std::vector<std::uint8_t> request_reply(int version, std::uint8_t code) {
  // Eight bytes: a zero version byte, the status, then port and address left as zeros.
  if (version == 4) return {0, code == kSucceeded ? kSocks4Granted : kSocks4Rejected, 0, 0, 0, 0, 0, 0};
  return {5, code, 0, kAddressIpv4, 0, 0, 0, 0, 0, 0};
}

}  // namespace vorpex::forward::socks
