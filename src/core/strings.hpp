// Text helpers that count and repair UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorpex::text {

// Splits UTF-8 into its characters (Unicode scalar values); invalid bytes are
// replaced by U+FFFD, one per bad sequence.
std::vector<std::string> utf8_chars(std::string_view s);

// Replaces invalid UTF-8 with U+FFFD, keeping valid text untouched.
std::string to_valid_utf8(std::string_view s);

std::string_view trim(std::string_view s);

// Lower-cases A-Z only, whatever the locale: for keywords, extensions and host names.
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);

// `s` in POSIX single quotes, each ' inside written as '\''.
std::string shell_quote(std::string_view s);

}  // namespace vorpex::text
