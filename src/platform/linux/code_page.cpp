// Code pages 936 and 950 through glibc's iconv: "GBK" for 936 (glibc's CP936 is an alias
// of it; like Windows it maps the single byte 0x80 to '€', unlike GB18030 it has no
// four-byte forms) and "BIG5" for 950 (glibc's CP950 is an alias of it, with the euro).
#include "platform/code_page.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <utility>

#include <iconv.h>

namespace vorpex::platform {
namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

// An iconv descriptor carries conversion state and must not be shared between threads,
// so each thread keeps its own, opened on first use and closed when the thread ends.
struct Descriptor {
  iconv_t cd = kNoDescriptor;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (cd != kNoDescriptor) iconv_close(cd);
  }
};

enum class Direction { decode, encode };

// Where glibc's tables differ from Windows' (936's user-defined area, which Windows maps
// into Unicode's private use area), those bytes are refused as invalid.
const char* iconv_name(CodePage page) { return page == CodePage::gbk ? "GBK" : "BIG5"; }

// A descriptor in its initial state, or kNoDescriptor when glibc lacks the converter
// (opening is tried again on the next call).
iconv_t descriptor(CodePage page, Direction direction) {
  thread_local std::array<Descriptor, 4> cache;
  auto& slot = cache[(page == CodePage::gbk ? 0 : 2) + (direction == Direction::decode ? 0 : 1)];
  if (slot.cd == kNoDescriptor) {
    slot.cd = direction == Direction::decode ? iconv_open("UTF-8", iconv_name(page))
                                             : iconv_open(iconv_name(page), "UTF-8");
  } else {
    iconv(slot.cd, nullptr, nullptr, nullptr, nullptr);
  }
  return slot.cd;
}

// Bytes taken by the UTF-8 sequence that starts with `lead`; 1 for a byte that cannot
// start one, so that skipping always advances.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Output buffer that iconv writes into directly and that grows when iconv runs out.
template <class Buffer>
struct Sink {
  Buffer buffer;
  std::size_t used = 0;

  void reserve_more(std::size_t at_least) {
    if (buffer.size() - used < at_least) buffer.resize(buffer.size() * 2 + at_least);
  }
  // One iconv step from `in`; returns iconv's result and leaves errno as iconv set it.
  std::size_t convert(iconv_t cd, char** in, std::size_t* in_left) {
    char* out = reinterpret_cast<char*>(buffer.data()) + used;
    std::size_t out_left = buffer.size() - used;
    const std::size_t result = iconv(cd, in, in_left, &out, &out_left);
    const int saved = errno;
    used = buffer.size() - out_left;
    errno = saved;
    return result;
  }
  Buffer take() {
    buffer.resize(used);
    return std::move(buffer);
  }
};

}  // namespace

std::optional<std::string> decode_code_page(CodePage page, ByteView bytes) {
  if (bytes.empty()) return std::string();
  iconv_t cd = descriptor(page, Direction::decode);
  if (cd == kNoDescriptor) return std::nullopt;
  // iconv takes a non-const input pointer but never writes through it.
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  std::size_t in_left = bytes.size();
  // One byte of either page gives at most three bytes of UTF-8 (0x80 → '€').
  Sink<std::string> sink{std::string(bytes.size() * 3, '\0')};
  while (sink.convert(cd, &in, &in_left) == kFailed) {
    if (errno != E2BIG) return std::nullopt;
    sink.reserve_more(16);
  }
  return sink.take();
}

std::optional<Bytes> encode_code_page(CodePage page, std::string_view utf8) {
  if (utf8.empty()) return Bytes{};
  iconv_t cd = descriptor(page, Direction::encode);
  if (cd == kNoDescriptor) return std::nullopt;
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  // No character takes more bytes in either page than it does in UTF-8.
  Sink<Bytes> sink{Bytes(utf8.size())};
  while (in_left > 0 && sink.convert(cd, &in, &in_left) == kFailed) {
    if (errno == E2BIG) {
      sink.reserve_more(16);
      continue;
    }
    // Unmappable (or truncated) character: Windows substitutes its default character
    // '?' for it, so the remote side still receives one byte in its place.
    sink.reserve_more(1);
    sink.buffer[sink.used++] = '?';
    const std::size_t skip = std::min(utf8_sequence_length(static_cast<unsigned char>(*in)), in_left);
    in += skip;
    in_left -= skip;
  }
  return sink.take();
}

}  // namespace vorpex::platform
