// Feeds arbitrary proxy replies to the HTTP CONNECT and SOCKS5 handshakes, in the chunks and
// exact reads the tunnel code would use, with an arbitrary target host.
// Input: a mode byte, a host length byte, the host, then the proxy's bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/proxy_protocol.hpp"

namespace {

using namespace vorpex::ssh::proxy;

void http(std::string_view host, std::size_t chunk, std::string_view replies) {
  if (!http_connect_request(host, 22, "user", "password")) return;
  HttpConnectReply reply;
  while (!reply.complete()) {
    const auto pending = replies.substr(0, chunk);
    const auto taken = reply.take(pending);
    if (!taken) return;
    // Taking nothing would spin the tunnel code; taking more would swallow unseen bytes.
    if (*taken == 0 || *taken > pending.size()) __builtin_trap();
    replies.remove_prefix(*taken);
  }
  (void)reply.verdict();
}

void socks5(const std::string& host, bool credentials, vorpex::ByteView replies) {
  const std::optional<std::string> user = credentials ? std::optional<std::string>("user") : std::nullopt;
  Socks5Handshake handshake(host, 22, user, std::nullopt);
  while (handshake.wanted() > 0) {
    if (handshake.wanted() > Socks5Handshake::max_wanted) __builtin_trap();
    if (replies.size() < handshake.wanted()) return;
    const auto part = replies.first(handshake.wanted());
    replies = replies.subspan(part.size());
    if (!handshake.receive(part)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t host_size = data[1] + (mode & 0x80 ? 256 : 0);
  if (size < 2 + host_size) return 0;
  const std::string host(reinterpret_cast<const char*>(data + 2), host_size);
  const vorpex::ByteView replies(data + 2 + host_size, size - 2 - host_size);
  if (mode & 1) {
    socks5(host, mode & 2, replies);
  } else {
    http(host, HttpConnectReply::chunk >> (mode >> 1 & 7), vorpex::as_text(replies));
  }
  return 0;
}
