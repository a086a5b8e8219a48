// Feeds arbitrary client bytes to the dynamic forward's SOCKS parsing, growing one byte at
// a time as reads would: a parse may never claim more bytes than it was shown, a request's
// host is never empty, and waiting for more ends by the handshake's size limit.
// Input: a mode byte choosing greeting, SOCKS5 request or SOCKS4 request, then the bytes.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "forward/socks_protocol.hpp"

namespace {

using namespace vorpex::forward::socks;

template <class Parse>
void grow(vorpex::ByteView bytes, Parse parse) {
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const auto parsed = parse(bytes.first(n));
    if (std::holds_alternative<NeedMore>(parsed)) {
      if (n >= kMaxHandshakeBytes + 512) __builtin_trap();
      continue;
    }
    if constexpr (std::is_same_v<decltype(parsed), const RequestParse>) {
      if (const auto* r = std::get_if<Request>(&parsed)) {
        if (r->size > n || r->host.empty()) __builtin_trap();
      }
    } else {
      if (const auto* g = std::get_if<Greeting>(&parsed); g && g->size > n) __builtin_trap();
    }
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const vorpex::ByteView bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: grow(bytes, parse_greeting); break;
    case 1: grow(bytes, parse_socks5_request); break;
    default: grow(bytes, parse_socks4_request); break;
  }
  return 0;
}
