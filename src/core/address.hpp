// Host and port as typed by the user, reduced to the pair a connection dials and the
// known-host records are keyed by. Pure text: shared by the store and the SSH code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorpex {

struct NormalizedAddress {
  std::string host;
  std::uint16_t port;

  friend bool operator==(const NormalizedAddress&, const NormalizedAddress&) = default;
};

// Accepts "host", "host:port", "[v6]", "[v6]:port" and bare IPv6 literals (never split).
// A port written in the address replaces `default_port` only when it is 1..65535;
// otherwise a single-colon text stays whole as the host. Dotted-quad IPv4 hosts come
// back in canonical form (010.001.000.007 -> 10.1.0.7).
NormalizedAddress normalize_address(std::string_view address, std::uint16_t default_port);

}  // namespace vorpex
