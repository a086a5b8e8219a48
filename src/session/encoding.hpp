// The character set of a terminal host and the conversions between it and the UTF-8
// that the terminal view speaks: shell output on its way in, typed input on its way out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace vorpex::session {

enum class TerminalEncoding { utf8, gbk, big5 };

// The host record's `encoding`, trimmed and compared without case; names that are not
// GBK or Big5 (including "", "utf-8" and anything unknown) mean UTF-8.
TerminalEncoding terminal_encoding(std::string_view name);

// Turns one terminal's output into UTF-8 as it arrives in arbitrary pieces. A character
// split between two reads is held back (one byte at most) until its second byte comes;
// bytes the code page cannot decode are passed on unchanged. UTF-8 passes through.
// One decoder per output stream; not thread-safe.
class OutputDecoder {
 public:
  explicit OutputDecoder(TerminalEncoding encoding) : encoding_(encoding) {}

  // The UTF-8 (or raw bytes) to show for `bytes`; may be empty while a byte is held.
  std::string feed(ByteView bytes);

 private:
  TerminalEncoding encoding_;
  std::optional<std::uint8_t> carry_;
};

// Typed or pasted UTF-8 in the host's character set: invalid UTF-8 becomes U+FFFD and
// characters the code page lacks become its replacement character. When the platform
// cannot convert at all, the bytes are returned unchanged.
Bytes encode_input(TerminalEncoding encoding, ByteView utf8);

}  // namespace vorpex::session
