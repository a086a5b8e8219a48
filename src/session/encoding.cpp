// Character-set conversion for GBK and Big5 terminals, on top of the platform's
// code-page converters.
#include "session/encoding.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/strings.hpp"
#include "platform/code_page.hpp"

namespace vorpex::session {
namespace {

std::optional<platform::CodePage> code_page(TerminalEncoding encoding) {
  switch (encoding) {
    case TerminalEncoding::gbk: return platform::CodePage::gbk;
    case TerminalEncoding::big5: return platform::CodePage::big5;
    case TerminalEncoding::utf8: break;
  }
  return std::nullopt;
}

// Both pages start their two-byte characters with a byte in this range.
bool is_possible_lead(std::uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }

std::string raw(ByteView bytes) { return std::string(as_text(bytes)); }

}  // namespace

TerminalEncoding terminal_encoding(std::string_view name) {
  std::string key(text::trim(name));
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  constexpr std::array<std::string_view, 5> gbk{"gbk", "gb2312", "gb18030", "cp936", "936"};
  constexpr std::array<std::string_view, 3> big5{"big5", "cp950", "950"};
  if (std::ranges::find(gbk, key) != gbk.end()) return TerminalEncoding::gbk;
  if (std::ranges::find(big5, key) != big5.end()) return TerminalEncoding::big5;
  return TerminalEncoding::utf8;
}

std::string OutputDecoder::feed(ByteView bytes) {
  const auto page = code_page(encoding_);
  if (!page) return raw(bytes);

  Bytes joined;
  ByteView run = bytes;
  if (carry_) {
    joined.reserve(bytes.size() + 1);
    joined.push_back(*carry_);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    run = joined;
    carry_.reset();
  }

  if (auto text = platform::decode_code_page(*page, run)) return std::move(*text);
  // Only a non-empty run can fail to decode.
  const std::uint8_t last = run.back();
  if (run.size() == 1) {
    if (!is_possible_lead(last)) return raw(run);
    carry_ = last;
    return {};
  }
  if (auto head = platform::decode_code_page(*page, run.first(run.size() - 1))) {
    // Only a lead byte can be completed by the next read. Holding any other byte would
    // delay it and spoil the decoding of the whole next read, so it is shown now.
    if (is_possible_lead(last))
      carry_ = last;
    else
      head->push_back(static_cast<char>(last));
    return std::move(*head);
  }
  // Bytes that are not valid in the code page still reach the terminal.
  return raw(run);
}

Bytes encode_input(TerminalEncoding encoding, ByteView utf8) {
  const auto page = code_page(encoding);
  if (!page) return Bytes(utf8.begin(), utf8.end());
  if (auto encoded = platform::encode_code_page(*page, text::to_valid_utf8(as_text(utf8))))
    return std::move(*encoded);
  return Bytes(utf8.begin(), utf8.end());
}

}  // namespace vorpex::session
