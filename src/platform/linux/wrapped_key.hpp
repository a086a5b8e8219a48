// The vault's data key wrapped under a per-user key, the same way whichever store keeps
// that per-user key: a format byte, a 12-byte nonce, then AES-256-GCM ciphertext and tag,
// with associated data naming the store (a blob of one store never opens under another).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/bytes.hpp"

namespace vorpex::platform {

// The error is the cipher's own text.
tl::expected<Bytes, std::string> seal_data_key(ByteView wrapping, std::string_view label, ByteView key);

enum class OpenFailure { unknown_format, mismatch };
tl::expected<SecretBytes, OpenFailure> open_data_key(ByteView wrapping, std::string_view label, ByteView wrapped);

}  // namespace vorpex::platform
