// The few primitives Vorpex needs, all from OpenSSL: secure random bytes, SHA-256,
// AES-256-GCM, and a constant-time comparison.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <tl/expected.hpp>

typedef struct evp_md_ctx_st EVP_MD_CTX;

#include "core/bytes.hpp"

namespace vorpex::crypto {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

Bytes random_bytes(std::size_t n);

std::array<std::uint8_t, 32> sha256(ByteView data);

// SHA-256 of data given in pieces, for files too large to hold at once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(ByteView data);
  std::array<std::uint8_t, 32> finish();

 private:
  EVP_MD_CTX* ctx_;
};
std::string hex(ByteView data);

// Ciphertext followed by the 16-byte tag. The error is the cipher library's text.
tl::expected<Bytes, std::string> aes256gcm_seal(ByteView key, ByteView nonce, ByteView aad,
                                                ByteView plaintext);

// Fails (without a reason: there is only one) when the tag does not authenticate the
// key, nonce, associated data and ciphertext together, or the input is too short.
std::optional<SecretBytes> aes256gcm_open(ByteView key, ByteView nonce,
                                                         ByteView aad, ByteView sealed);

bool equal_constant_time(ByteView a, ByteView b);

}  // namespace vorpex::crypto
