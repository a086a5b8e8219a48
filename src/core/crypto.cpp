// OpenSSL-backed primitives. The cipher context holds the expanded key; freeing it
// wipes that key schedule, which is why every operation makes its own context.
#include "core/crypto.hpp"

#include <memory>
#include <new>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vorpex {

// OPENSSL_cleanse zeroes the bytes in a way the optimiser cannot drop as a dead store. The empty
// check avoids passing the null data() of an empty vector.
void SecretBytes::wipe() noexcept {
  if (!data_.empty()) OPENSSL_cleanse(data_.data(), data_.size());
}

namespace crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The unique_ptr frees the context on every return path, including a failure part way through a
// chain of calls. It holds null when allocation fails, which is why callers test `!ctx` first.
CipherCtx new_ctx() { return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free}; }

// Formats the oldest queued error into a 256-byte buffer, truncated if needed, then clears the
// rest of the queue so a later failure does not report a stale reason. An empty queue gives the
// generic text.
std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// OpenSSL's length parameters are int, so sizes are narrowed here.
int len(std::size_t n) { return static_cast<int>(n); }

}  // namespace

// A request for zero bytes returns an empty vector without calling the random source.
Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  // A failing system random source leaves nothing safe to do; it is a bug in the host.
  if (n > 0 && RAND_bytes(out.data(), len(n)) != 1)
    throw std::runtime_error("secure random source failed: " + openssl_error());
  return out;
}

std::array<std::uint8_t, 32> sha256(ByteView data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

// Throws when the context cannot be made or initialised, so a constructed object always holds a
// ready context. Feed it with update any number of times, then call finish once.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(ByteView data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int n = 0;
  // The context is not re-initialised here, so the object serves one digest.
  EVP_DigestFinal_ex(ctx_, out.data(), &n);
  return out;
}

// High nibble first, two characters per byte: 0xA5 becomes "a5".
std::string hex(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (auto b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// GCM ciphertext is as long as the plaintext, so out is sized for it plus the tag. For a 5-byte
// plaintext, out has 21 bytes and the tag goes at offset 5. The associated data is fed with a null
// output buffer, which authenticates it without producing ciphertext.
tl::expected<Bytes, std::string> aes256gcm_seal(ByteView key, ByteView nonce, ByteView aad,
                                                ByteView plaintext) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize)
    return tl::unexpected(std::string("invalid key or nonce length"));
  auto ctx = new_ctx();
  int n = 0;
  Bytes out(plaintext.size() + kTagSize);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), len(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &n, plaintext.data(), len(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, len(kTagSize),
                          out.data() + plaintext.size()) != 1)
    return tl::unexpected(openssl_error());
  return out;
}

std::optional<SecretBytes> aes256gcm_open(ByteView key, ByteView nonce,
                                                         ByteView aad, ByteView sealed) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize || sealed.size() < kTagSize)
    return std::nullopt;
  // For a 21-byte input, body is 5 and the tag is bytes 5 to 20.
  const std::size_t body = sealed.size() - kTagSize;
  auto ctx = new_ctx();
  Bytes plain(body);
  Bytes tag(sealed.begin() + body, sealed.end());
  int n = 0;
  // The && chain stops at the first failing step. The tag must be set before DecryptFinal, which
  // is where it is checked.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), len(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &n, sealed.data(), len(body)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, len(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &n) == 1;
  // The plaintext is moved into self-wiping storage and the scratch copy is zeroed. This happens
  // on failure too, since a failed check may leave unauthenticated plaintext in the scratch
  // buffer. The error queue is cleared because the result carries no reason.
  SecretBytes result(plain);
  if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
  ERR_clear_error();
  if (!ok) return std::nullopt;
  return result;
}

// A length mismatch returns false at once. Equal-length inputs are compared in time that depends
// only on their length.
bool equal_constant_time(ByteView a, ByteView b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crypto
}  // namespace vorpex
