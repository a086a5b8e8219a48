// Who may talk to the bridge: the checks every request passes before any handler runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorpex::bridge {

// A fresh 256-bit token, as 64 hex digits.
std::string make_token();

// Constant-time comparison of a presented token with ours.
bool token_matches(std::string_view presented, std::string_view token);

// "Bearer <token>" in an Authorization header.
bool bearer_matches(std::string_view authorization, std::string_view token);

// The Host header must name this loopback listener: 127.0.0.1:<port> or localhost:<port>.
bool host_allowed(std::string_view host, std::uint16_t port);

// An Origin header must be this page's own origin.
bool origin_allowed(std::string_view origin, std::uint16_t port);

// The page's content security policy, with this listener's origins for its connections.
std::string content_security_policy(std::uint16_t port);

}  // namespace vorpex::bridge
