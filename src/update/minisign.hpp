// Verification of minisign signatures (Ed25519): the key id must match, the signature must
// cover the file (its BLAKE2b-512 digest for "ED" signatures, the bytes themselves for the
// legacy "Ed" ones), and the global signature must cover the signature and the trusted
// comment, so neither can be swapped or edited.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/bytes.hpp"

namespace vorpex::update::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The text of a public key file: an untrusted-comment line, then the Base64 key line.
tl::expected<PublicKey, std::string> parse_public_key_file(std::string_view text);

// What the updater is configured with: the Base64 of a whole public key file.
tl::expected<PublicKey, std::string> parse_public_key(std::string_view base64_of_file);

// `signature_file` is the text of a .minisig file. Every failure says why in English, for the
// message the caller wraps it in.
tl::expected<void, std::string> verify(const PublicKey& key, std::string_view signature_file, ByteView data);

}  // namespace vorpex::update::minisign
