// Conversion between UTF-8 and the two legacy Chinese code pages that terminal hosts
// may use: 936 (GBK, simplified) and 950 (Big5, traditional).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace vorpex::platform {

enum class CodePage : unsigned { gbk = 936, big5 = 950 };

// Strict decoding to UTF-8: nullopt when the bytes hold any invalid sequence or end
// in the middle of a character, or when the platform has no converter for the page.
// Empty input decodes to empty text. Safe to call from any thread.
std::optional<std::string> decode_code_page(CodePage page, ByteView bytes);

// Encodes valid UTF-8 text; characters the page cannot represent become the
// platform's default replacement ('?'). nullopt only when the platform has no
// converter for the page. Safe to call from any thread.
std::optional<Bytes> encode_code_page(CodePage page, std::string_view utf8);

}  // namespace vorpex::platform
