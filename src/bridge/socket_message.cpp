/*
 * Turns one text frame of the page socket into a typed message, or into std::monostate when it is
 * not one. Every decode first requires a JSON object with a string "op"; the op then decides which
 * other fields must be present and of what type. is_hello applies the same object parsing to the
 * first frame and compares its token through token_matches.
 */
#include "bridge/socket_message.hpp"

#include <optional>

#include "bridge/http_checks.hpp"

namespace vorpex::bridge {
namespace {

// Shared by both entry points: text that fails to parse, and JSON that is valid but not an object
// (an array, a number), both give nullopt.
std::optional<json::object> object_of(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.get_object());
}

// Accepts a non-negative int64 as well as a uint64 because the parser may store a small positive
// number as either. Negative numbers, fractions, strings and a missing key all give nullopt.
std::optional<std::uint64_t> uint_field(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

// The id may be a signed or unsigned integer and is kept as a json::value so the reply echoes it
// unchanged. A missing id, a non-integer id or a non-string cmd drops the whole message. Args that
// are missing or not an object leave the arguments empty rather than rejecting the call.
SocketMessage decode_call(json::object& o) {
  auto* id = o.if_contains("id");
  const auto* cmd = o.if_contains("cmd");
  if (id == nullptr || !(id->is_int64() || id->is_uint64()) || cmd == nullptr || !cmd->is_string()) return {};
  CallMessage call{*id, std::string(cmd->get_string()), {}};
  if (auto* a = o.if_contains("args"); a && a->is_object()) call.args = std::move(a->get_object());
  return call;
}

}  // namespace

// "call" and "channel" need no channel field. "close" needs one, and "ack" needs both channel and
// bytes. An unknown op that does carry a valid channel still falls through to monostate.
SocketMessage decode_socket_message(std::string_view text) {
  auto o = object_of(text);
  if (!o) return {};
  const auto* op = o->if_contains("op");
  if (op == nullptr || !op->is_string()) return {};
  const std::string_view name = op->get_string();
  if (name == "call") return decode_call(*o);
  if (name == "channel") return ChannelRequest{};
  const auto channel = uint_field(*o, "channel");
  if (!channel) return {};
  if (name == "close") return CloseMessage{*channel};
  const auto bytes = uint_field(*o, "bytes");
  if (name == "ack" && bytes) return AckMessage{*channel, *bytes};
  return {};
}

bool is_hello(std::string_view text, std::string_view token) {
  const auto o = object_of(text);
  if (!o) return false;
  const auto* op = o->if_contains("op");
  const auto* presented = o->if_contains("token");
  return op && op->is_string() && op->get_string() == "hello" && presented && presented->is_string() &&
         token_matches(presented->get_string(), token);
}

}  // namespace vorpex::bridge
