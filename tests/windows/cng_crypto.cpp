// The functions of core/crypto.hpp on Windows' own CNG, for the Windows cross build's tests:
// OpenSSL is not built for Windows on this machine. The product links OpenSSL on Windows
// too; this stand-in lets core and the platform layer link and run under Wine, and core's
// own tests hold it to the same published vectors.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

#include <memory>
#include <stdexcept>

#include "core/crypto.hpp"

namespace vorpex {

void SecretBytes::wipe() noexcept {
  if (!data_.empty()) SecureZeroMemory(data_.data(), data_.size());
}

namespace crypto {
namespace {

bool ok(NTSTATUS status) { return status >= 0; }

struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  Algorithm(const wchar_t* name) {
    if (!ok(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) handle = nullptr;
  }
  ~Algorithm() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
};

struct Key {
  BCRYPT_KEY_HANDLE handle = nullptr;
  ~Key() {
    if (handle != nullptr) BCryptDestroyKey(handle);
  }
};

ULONG len(std::size_t n) { return static_cast<ULONG>(n); }
PUCHAR bytes(ByteView data) { return const_cast<PUCHAR>(data.data()); }

// AES-256 in GCM mode under `key`, with the nonce, associated data and tag of `info`.
// Encrypts or decrypts `in` into `out` (same size); false when CNG refuses, which on
// decryption includes a tag that does not authenticate.
bool gcm(bool encrypt, ByteView key, ByteView nonce, ByteView aad, ByteView in, std::uint8_t* out,
         std::uint8_t* tag) {
  Algorithm aes(BCRYPT_AES_ALGORITHM);
  if (aes.handle == nullptr) return false;
  auto* mode = const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM);
  if (!ok(BCryptSetProperty(aes.handle, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                            len(sizeof(BCRYPT_CHAIN_MODE_GCM)), 0)))
    return false;
  Key k;
  if (!ok(BCryptGenerateSymmetricKey(aes.handle, &k.handle, nullptr, 0, bytes(key), len(key.size()), 0))) return false;
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytes(nonce);
  info.cbNonce = len(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : bytes(aad);
  info.cbAuthData = len(aad.size());
  info.pbTag = tag;
  info.cbTag = len(kTagSize);
  ULONG done = 0;
  PUCHAR input = in.empty() ? nullptr : bytes(in);
  PUCHAR output = in.empty() ? nullptr : out;
  const NTSTATUS status =
      encrypt ? BCryptEncrypt(k.handle, input, len(in.size()), &info, nullptr, 0, output, len(in.size()), &done, 0)
              : BCryptDecrypt(k.handle, input, len(in.size()), &info, nullptr, 0, output, len(in.size()), &done, 0);
  return ok(status) && done == in.size();
}

}  // namespace

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  if (n > 0 && !ok(BCryptGenRandom(nullptr, out.data(), len(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("secure random source failed");
  return out;
}

std::array<std::uint8_t, 32> sha256(ByteView data) {
  std::array<std::uint8_t, 32> out{};
  Algorithm sha(BCRYPT_SHA256_ALGORITHM);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (sha.handle == nullptr || !ok(BCryptCreateHash(sha.handle, &hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("SHA-256 is not available");
  const bool done = ok(BCryptHashData(hash, bytes(data), len(data.size()), 0)) &&
                    ok(BCryptFinishHash(hash, out.data(), len(out.size()), 0));
  BCryptDestroyHash(hash);
  if (!done) throw std::runtime_error("SHA-256 failed");
  return out;
}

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

tl::expected<Bytes, std::string> aes256gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize)
    return tl::unexpected(std::string("invalid key or nonce length"));
  Bytes out(plaintext.size() + kTagSize);
  if (!gcm(true, key, nonce, aad, plaintext, out.data(), out.data() + plaintext.size()))
    return tl::unexpected(std::string("AES-GCM encryption failed"));
  return out;
}

std::optional<SecretBytes> aes256gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize || sealed.size() < kTagSize) return std::nullopt;
  const std::size_t body = sealed.size() - kTagSize;
  Bytes plain(body);
  Bytes tag(sealed.begin() + body, sealed.end());
  const bool opened = gcm(false, key, nonce, aad, sealed.first(body), plain.data(), tag.data());
  SecretBytes result(plain);
  if (!plain.empty()) SecureZeroMemory(plain.data(), plain.size());
  if (!opened) return std::nullopt;
  return result;
}

bool equal_constant_time(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace crypto
}  // namespace vorpex
