// Hand-built SFTP replies for the tests: written field by field, independently of the
// encoder under test, so that malformed variants are easy to make.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "sftp/packet.hpp"

namespace vorpex::sftp::wire {

inline Bytes u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
inline Bytes u64(std::uint64_t v) {
  Bytes out = u32(static_cast<std::uint32_t>(v >> 32));
  Bytes lo = u32(static_cast<std::uint32_t>(v));
  out.insert(out.end(), lo.begin(), lo.end());
  return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes str(std::string_view s) { return cat({u32(static_cast<std::uint32_t>(s.size())), Bytes(s.begin(), s.end())}); }

// A whole packet: length, type, then `body` (which starts with the request id where the
// type has one).
inline Bytes packet(std::uint8_t type, const Bytes& body) {
  return cat({u32(static_cast<std::uint32_t>(body.size() + 1)), Bytes{type}, body});
}
inline Bytes packet(PacketType type, const Bytes& body) { return packet(static_cast<std::uint8_t>(type), body); }

inline Bytes status(std::uint32_t id, std::uint32_t code, std::string_view message = "") {
  return packet(PacketType::status, cat({u32(id), u32(code), str(message), str("en")}));
}
inline Bytes handle(std::uint32_t id, std::string_view h) { return packet(PacketType::handle, cat({u32(id), str(h)})); }
inline Bytes data(std::uint32_t id, ByteView bytes) {
  return packet(PacketType::data, cat({u32(id), u32(static_cast<std::uint32_t>(bytes.size())), Bytes(bytes.begin(), bytes.end())}));
}
// Attributes with permissions (and size, times) as a listing carries them.
inline Bytes attrs(std::uint32_t permissions, std::uint64_t size, std::uint32_t mtime) {
  return cat({u32(0x1 | 0x4 | 0x8), u64(size), u32(permissions), u32(mtime - 1), u32(mtime)});
}
inline Bytes no_attrs() { return u32(0); }
inline Bytes name_entry(std::string_view name, const Bytes& attributes) {
  return cat({str(name), str(name), attributes});
}
inline Bytes names(std::uint32_t id, std::initializer_list<Bytes> entries) {
  Bytes body = cat({u32(id), u32(static_cast<std::uint32_t>(entries.size()))});
  for (const auto& e : entries) body.insert(body.end(), e.begin(), e.end());
  return packet(PacketType::name, body);
}
inline Bytes version(std::uint32_t v, const std::vector<std::pair<std::string_view, std::string_view>>& extensions) {
  Bytes body = u32(v);
  for (auto [name, value] : extensions) body = cat({body, str(name), str(value)});
  return packet(PacketType::version, body);
}

}  // namespace vorpex::sftp::wire
