// Base64 of RFC 4648 (standard alphabet): padded for stored and transported data,
// unpadded for OpenSSH-style fingerprints.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/bytes.hpp"

namespace vorpex::base64 {

std::string encode(ByteView data, bool pad = true);

// Strict decoding of the padded form. The error is the decoder's own text, which
// some callers show inside their own messages.
tl::expected<Bytes, std::string> decode(std::string_view text);

}  // namespace vorpex::base64
