/*
 * Wraps a data key with AES-256-GCM under a wrapping key, using the label as associated data. The
 * blob is one version byte, then the nonce, then what aes256gcm_seal returns; open_data_key splits
 * it at the same offsets.
 */
#include "platform/linux/wrapped_key.hpp"

#include <cstdint>

#include "core/crypto.hpp"

namespace vorpex::platform {
namespace {

// Leads every wrapped blob so that a later format can be told apart from this one.
constexpr std::uint8_t kFormatVersion = 1;
constexpr std::size_t kHeaderSize = 1 + crypto::kNonceSize;

}  // namespace

tl::expected<Bytes, std::string> seal_data_key(ByteView wrapping, std::string_view label, ByteView key) {
  // A fresh random nonce for each seal, stored in the blob for opening.
  const Bytes nonce = crypto::random_bytes(crypto::kNonceSize);
  auto sealed = crypto::aes256gcm_seal(wrapping, nonce, as_bytes(label), key);
  if (!sealed) return tl::unexpected(sealed.error());
  Bytes out;
  out.reserve(kHeaderSize + sealed->size());
  out.push_back(kFormatVersion);
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

tl::expected<SecretBytes, OpenFailure> open_data_key(ByteView wrapping, std::string_view label, ByteView wrapped) {
  // An empty blob or another first byte is unknown_format, not mismatch.
  if (wrapped.empty() || wrapped[0] != kFormatVersion) return tl::unexpected(OpenFailure::unknown_format);
  // A blob shorter than the header skips decryption and reports mismatch, as does a wrong key,
  // label or altered byte.
  if (wrapped.size() >= kHeaderSize) {
    auto plain = crypto::aes256gcm_open(wrapping, wrapped.subspan(1, crypto::kNonceSize), as_bytes(label),
                                        wrapped.subspan(kHeaderSize));
    if (plain) return std::move(*plain);
  }
  return tl::unexpected(OpenFailure::mismatch);
}

}  // namespace vorpex::platform
