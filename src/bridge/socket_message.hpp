// The page socket's text messages, decoded before anything acts on them: the hello that
// must come first, then calls, channel requests, acknowledgements and closes. Anything
// else is no message at all and is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"

namespace vorpex::bridge {

struct CallMessage {
  json::value id;  // an integer, echoed in the reply
  std::string command;
  json::object args;
};
struct ChannelRequest {};
struct AckMessage {
  std::uint64_t channel;
  std::uint64_t bytes;
};
struct CloseMessage {
  std::uint64_t channel;
};
using SocketMessage = std::variant<std::monostate, CallMessage, ChannelRequest, AckMessage, CloseMessage>;

SocketMessage decode_socket_message(std::string_view text);

// Whether `text` is the hello that names `token`.
bool is_hello(std::string_view text, std::string_view token);

}  // namespace vorpex::bridge
