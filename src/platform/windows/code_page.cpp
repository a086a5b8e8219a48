// Code pages 936 and 950 through the Windows converters, by way of UTF-16: strict
// decoding with MB_ERR_INVALID_CHARS, encoding with the system's default character.
#include "platform/code_page.hpp"

#include <climits>
#include <string>

#include <windows.h>

namespace vorpex::platform {
namespace {

std::optional<std::wstring> to_wide(UINT page, DWORD flags, const char* data, std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int n = static_cast<int>(size);
  const int length = MultiByteToWideChar(page, flags, data, n, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(page, flags, data, n, wide.data(), length) != length) return std::nullopt;
  return wide;
}

template <class Buffer>
std::optional<Buffer> from_wide(UINT page, const std::wstring& wide) {
  const int n = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(page, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  Buffer out(static_cast<std::size_t>(length), 0);
  if (WideCharToMultiByte(page, 0, wide.data(), n, reinterpret_cast<char*>(out.data()), length, nullptr,
                          nullptr) != length)
    return std::nullopt;
  return out;
}

// Neither page has characters beyond the Basic Multilingual Plane, and the converters
// replace each half of a surrogate pair on its own ("??"): one character is one '?'.
std::wstring one_unit_per_character(const std::wstring& wide) {
  std::wstring out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1])) {
      out += L'?';
      ++i;
    } else {
      out += wide[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_code_page(CodePage page, ByteView bytes) {
  // The converters refuse empty input, which is simply empty text here.
  if (bytes.empty()) return std::string();
  auto wide = to_wide(static_cast<UINT>(page), MB_ERR_INVALID_CHARS,
                      reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!wide) return std::nullopt;
  return from_wide<std::string>(CP_UTF8, *wide);
}

std::optional<Bytes> encode_code_page(CodePage page, std::string_view utf8) {
  if (utf8.empty()) return Bytes{};
  auto wide = to_wide(CP_UTF8, 0, utf8.data(), utf8.size());
  if (!wide) return std::nullopt;
  return from_wide<Bytes>(static_cast<UINT>(page), one_unit_per_character(*wide));
}

}  // namespace vorpex::platform
