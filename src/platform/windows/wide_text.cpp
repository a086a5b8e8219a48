/*
 * Converts UTF-16 text to UTF-8 in two calls, one to size the output and one to fill it. Empty
 * input, input longer than INT_MAX units, or a failed sizing call gives an empty string.
 */
#include "platform/windows/wide_text.hpp"

#include <climits>

#include <windows.h>

namespace vorpex::platform {

std::string utf8_of(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int n = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace vorpex::platform
