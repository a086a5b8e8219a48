// Token, Host and Origin checks, and the content security policy.
#include "bridge/http_checks.hpp"

#include <fmt/format.h>

#include "core/crypto.hpp"

namespace vorpex::bridge {

// 32 random bytes, hex-encoded, give the 64 characters.
std::string make_token() { return crypto::hex(crypto::random_bytes(32)); }

bool token_matches(std::string_view presented, std::string_view token) {
  // An empty token matches nothing, so an unset token refuses every presentation.
  return !token.empty() && crypto::equal_constant_time(as_bytes(presented), as_bytes(token));
}

bool bearer_matches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  // The scheme must match exactly, with one space, so "bearer abc" or "Bearer  abc" fails.
  if (!authorization.starts_with(kScheme)) return false;
  return token_matches(authorization.substr(kScheme.size()), token);
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  // Exact text comparison: a missing port, a trailing dot or an IPv6 loopback form are all
  // refused.
  return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

bool origin_allowed(std::string_view origin, std::uint16_t port) {
  return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
}

std::string content_security_policy(std::uint16_t port) {
  // The positional {0} repeats the one port across all four connect-src origins.
  return fmt::format(
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
      "connect-src 'self' http://127.0.0.1:{0} ws://127.0.0.1:{0} http://localhost:{0} ws://localhost:{0}; "
      "frame-ancestors 'none'",
      port);
}

}  // namespace vorpex::bridge
