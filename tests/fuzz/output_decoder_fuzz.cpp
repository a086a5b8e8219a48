// Feeds terminal output to the GBK and Big5 output decoders in random pieces: arbitrary
// bytes must never crash or vanish, and a valid stream must decode to the same text
// however it is split.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/code_page.hpp"
#include "session/encoding.hpp"

namespace {

using vorpex::Bytes;
using vorpex::ByteView;
using vorpex::platform::CodePage;
using vorpex::session::OutputDecoder;
using vorpex::session::TerminalEncoding;

// Piece sizes from 0 to 8 bytes, drawn from a generator seeded by the input.
std::string feed_in_pieces(TerminalEncoding encoding, std::uint32_t seed, ByteView stream) {
  OutputDecoder decoder(encoding);
  std::string shown;
  std::uint32_t state = seed;
  for (std::size_t at = 0; at < stream.size();) {
    state = state * 1103515245u + 12345u;
    const std::size_t size = std::min<std::size_t>((state >> 16) % 9, stream.size() - at);
    shown += decoder.feed(stream.subspan(at, size));
    at += size;
  }
  return shown;
}

// The input's bytes with every sequence the page cannot decode on its own dropped.
Bytes valid_characters(CodePage page, ByteView bytes) {
  Bytes out;
  for (std::size_t i = 0; i < bytes.size();) {
    for (std::size_t length : {1u, 2u}) {
      if (i + length > bytes.size()) continue;
      if (vorpex::platform::decode_code_page(page, bytes.subspan(i, length))) {
        out.insert(out.end(), bytes.begin() + i, bytes.begin() + i + length);
        i += length - 1;
        break;
      }
    }
    ++i;
  }
  return out;
}

void check(TerminalEncoding encoding, CodePage page, std::uint32_t seed, ByteView input) {
  // Once a run holds two bytes it shows something, decoded or raw.
  if (input.size() > 1 && feed_in_pieces(encoding, seed, input).empty()) std::abort();

  const Bytes stream = valid_characters(page, input);
  const auto whole = vorpex::platform::decode_code_page(page, stream);
  if (whole && feed_in_pieces(encoding, seed, stream) != *whole) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView input(data + 1, size - 1);
  check(TerminalEncoding::gbk, CodePage::gbk, data[0], input);
  check(TerminalEncoding::big5, CodePage::big5, data[0], input);
  return 0;
}
