// The clipboard is one per session and opened by one thread at a time: another program
// that holds it open is waited for briefly, never indefinitely.
#include "platform/windows/clipboard.hpp"

#include <cstddef>
#include <string_view>

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace vorpex::platform {
namespace {

constexpr int kOpenAttempts = 5;
constexpr DWORD kRetryMs = 10;

bool open_clipboard() {
  for (int attempt = 1;; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    if (attempt == kOpenAttempts) return false;
    Sleep(kRetryMs);
  }
}

// The text of the open clipboard. The block need not end in a zero: it is read up to the
// first zero or its end, whichever comes first.
std::optional<std::string> unicode_text() {
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return std::nullopt;
  const auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
  if (chars == nullptr) return std::nullopt;
  const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
  std::size_t length = 0;
  while (length < capacity && chars[length] != L'\0') ++length;
  std::string text = utf8_of(std::wstring_view(chars, length));
  GlobalUnlock(data);
  return text;
}

}  // namespace

std::optional<std::string> read_clipboard_text() {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
  if (!open_clipboard()) return std::nullopt;
  auto text = unicode_text();
  CloseClipboard();
  return text;
}

}  // namespace vorpex::platform
