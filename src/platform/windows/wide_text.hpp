// UTF-16 texts of the Windows API as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vorpex::platform {

// Unpaired surrogates become U+FFFD.
std::string utf8_of(std::wstring_view wide);

}  // namespace vorpex::platform
