// Base64 encoding and strict decoding.
#include "core/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace vorpex::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value and every other byte to -1; '=' also maps to -1, so decode
// handles it separately.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

// Full groups of 3 bytes become 4 symbols. A tail of 1 byte gives 2 symbols and of 2 bytes gives
// 3, e.g. the single byte 0x4D gives "TQ" and then "==" when padded. Empty input gives an empty
// string.
std::string encode(ByteView data, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  std::uint32_t n = data[i] << 16;
  if (rest == 2) n |= data[i + 1] << 8;
  out += kAlphabet[(n >> 18) & 63];
  out += kAlphabet[(n >> 12) & 63];
  if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

tl::expected<Bytes, std::string> decode(std::string_view text) {
  // Only padded input is accepted, so an unpadded text such as "TQ" fails here because of its
  // length.
  if (text.size() % 4 != 0) return tl::unexpected(fmt::format("invalid length {}", text.size()));
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      // '=' is allowed only in the last quartet and only at positions 2 and 3. Once one appears,
      // any following non-'=' symbol is rejected, so "TQ=A" fails.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0 || kTable[c] < 0)
        return tl::unexpected(fmt::format("invalid byte {} at offset {}", c, i + k));
      v[k] = kTable[c];
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits below the last whole byte must be zero, or two texts would decode alike.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0))
      return tl::unexpected(fmt::format("invalid last symbol at offset {}", i + 3 - padding));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    // Two padding symbols leave one byte per quartet, and one padding symbol leaves two.
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace vorpex::base64
