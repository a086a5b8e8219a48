// Writing asciicast lines with a real JSON encoder: output is full of control characters
// and quotes that must be escaped.
#include "session/asciicast.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/strings.hpp"

namespace vorpex::session::asciicast {

namespace {

std::string quoted(std::string_view text) { return json::serialize(json::string(text)); }

// How many bytes the character led by `lead` has; 0 for a byte that cannot lead one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where the unfinished character at the end of `s` begins, or s.size() when it ends whole.
std::size_t unfinished_tail(std::string_view s) {
  const std::size_t lookback = std::min<std::size_t>(s.size(), 3);
  for (std::size_t back = 1; back <= lookback; ++back) {
    const auto byte = static_cast<unsigned char>(s[s.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead lies further back
    const std::size_t length = sequence_length(byte);
    return length > back ? s.size() - back : s.size();
  }
  return s.size();
}

}  // namespace

std::string header_line(const Header& header) {
  return fmt::format(R"({{"version":2,"width":{},"height":{},"timestamp":{},"title":{}}})"
                     "\n",
                     header.width, header.height, header.timestamp, quoted(text::to_valid_utf8(header.title)));
}

std::string output_line(double seconds, std::string_view utf8) {
  return fmt::format("[{:.6f},\"o\",{}]\n", seconds, quoted(utf8));
}

std::string resize_line(double seconds, std::uint32_t columns, std::uint32_t rows) {
  return fmt::format("[{:.6f},\"r\",\"{}x{}\"]\n", seconds, columns, rows);
}

std::string Utf8Stream::feed(ByteView bytes) {
  carry_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t cut = unfinished_tail(carry_);
  std::string text = text::to_valid_utf8(std::string_view(carry_).substr(0, cut));
  carry_.erase(0, cut);
  return text;
}

std::string Utf8Stream::finish() {
  std::string text = text::to_valid_utf8(carry_);
  carry_.clear();
  return text;
}

}  // namespace vorpex::session::asciicast
