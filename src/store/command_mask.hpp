// Masking of secrets in a typed command line before it is written to the history:
// passwords in assignments, secret options, authorization headers, user options and
// URL credentials become "***".
#pragma once

#include <string>
#include <string_view>

namespace vorpex::store {

// Splits at runs of whitespace, masks token by token and joins with single spaces, so
// the result carries no leading or trailing whitespace.
std::string mask_command(std::string_view command);

}  // namespace vorpex::store
