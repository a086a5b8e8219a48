/*
 * Escapes strings as JSON and formats integers, appending straight to a caller's buffer so large
 * results need no intermediate document. Bytes at or above 0x20, other than the quote and
 * backslash, are copied unchanged, so UTF-8 passes through as it stands.
 */
#include "core/json_text.hpp"

#include <fmt/format.h>

namespace vorpex::json_text {

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\f': out += 'f'; break;
      case '\n': out += 'n'; break;
      case '\r': out += 'r'; break;
      case '\t': out += 't'; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
}

// Decimal text with a leading minus for negatives, e.g. -42 becomes "-42".
void append(std::string& out, std::int64_t n) { fmt::format_to(std::back_inserter(out), "{}", n); }

}  // namespace vorpex::json_text
