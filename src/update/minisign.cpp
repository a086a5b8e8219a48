/*
 * Checks a download against a minisign signature file using OpenSSL's Ed25519 and BLAKE2b-512. Key
 * and signature files are split into lines, and their Base64 lines are decoded to exact lengths.
 * Fields are then read at fixed offsets: two algorithm bytes, an eight-byte key id, then the
 * 32-byte key or the 64-byte signature. verify checks the key id, then the file signature, then
 * the global signature, and stops at the first failure.
 */
#include "update/minisign.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "core/base64.hpp"

namespace vorpex::update::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyLineSize = 2 + 8 + 32;
constexpr std::size_t kSignatureLineSize = 2 + 8 + 64;
constexpr std::size_t kSignatureSize = 64;

// Splits on "\n", dropping one "\r" before it; a final newline ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // For "a\r\nb\n" the result is {"a", "b"}. An empty line in the middle is kept, so a trailing
  // blank line adds one line too many and the file is rejected.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

tl::expected<Bytes, std::string> decode_line(std::string_view line, std::size_t size, std::string_view what) {
  auto bytes = base64::decode(line);
  if (!bytes) return tl::unexpected(std::string(what) + " is not Base64: " + bytes.error());
  // A line that decodes to the wrong size is refused here, so the later fixed-offset reads stay in
  // bounds.
  if (bytes->size() != size) return tl::unexpected(std::string(what) + " has the wrong length");
  return bytes;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The null digest and engine arguments are what OpenSSL needs for one-shot Ed25519 verification.
// Any setup failure counts as a mismatch.
bool ed25519_verify(const PublicKey& key, ByteView signature, ByteView message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<Bytes> blake2b512(ByteView data) {
  // Sized for the largest digest, then cut to the 64 bytes that BLAKE2b-512 produces.
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  digest.resize(size);
  return digest;
}

struct SignatureFile {
  Bytes line;                   // algorithm, key id, signature
  // Points into the text given to parse_signature_file, so it is valid only while that text is.
  std::string_view trusted;     // the trusted comment, without its label
  Bytes global;                 // over signature + trusted comment
};

tl::expected<SignatureFile, std::string> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4) return tl::unexpected(std::string("the signature file does not have four lines"));
  if (!lines[0].starts_with(kUntrusted)) return tl::unexpected(std::string("the untrusted comment is missing"));
  if (!lines[2].starts_with(kTrusted)) return tl::unexpected(std::string("the trusted comment is missing"));
  // The line order is fixed: untrusted comment, signature line, trusted comment, global signature.
  auto line = decode_line(lines[1], kSignatureLineSize, "the signature");
  if (!line) return tl::unexpected(line.error());
  auto global = decode_line(lines[3], kSignatureSize, "the global signature");
  if (!global) return tl::unexpected(global.error());
  return SignatureFile{std::move(*line), lines[2].substr(kTrusted.size()), std::move(*global)};
}

tl::expected<void, std::string> verify_file_signature(const PublicKey& key, const SignatureFile& sig,
                                                      ByteView data) {
  // Offset 10 skips the algorithm bytes and the key id; decode_line guaranteed 74 bytes.
  const ByteView signature(sig.line.data() + 10, kSignatureSize);
  const std::string_view algorithm = as_text(ByteView(sig.line.data(), 2));
  if (algorithm == "Ed") {
    if (!ed25519_verify(key, signature, data)) return tl::unexpected(std::string("the signature does not match the file"));
    return {};
  }
  // An ED signature covers the file's BLAKE2b-512 digest, so the file is hashed once and the
  // 64-byte digest is verified.
  if (algorithm != "ED") return tl::unexpected(std::string("unknown signature algorithm"));
  const auto digest = blake2b512(data);
  if (!digest) return tl::unexpected(std::string("BLAKE2b-512 is not available"));
  if (!ed25519_verify(key, signature, *digest)) return tl::unexpected(std::string("the signature does not match the file"));
  return {};
}

}  // namespace

tl::expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return tl::unexpected(std::string("the public key is not a minisign public key file"));
  auto line = decode_line(lines[1], kKeyLineSize, "the public key");
  if (!line) return tl::unexpected(line.error());
  // Public keys carry the Ed label even when they make ED signatures.
  if (as_text(ByteView(line->data(), 2)) != "Ed") return tl::unexpected(std::string("unknown public key algorithm"));
  PublicKey key;
  std::copy_n(line->begin() + 2, 8, key.key_id.begin());
  std::copy_n(line->begin() + 10, 32, key.key.begin());
  return key;
}

tl::expected<PublicKey, std::string> parse_public_key(std::string_view base64_of_file) {
  auto file = base64::decode(base64_of_file);
  if (!file) return tl::unexpected("the public key is not Base64: " + file.error());
  return parse_public_key_file(as_text(*file));
}

tl::expected<void, std::string> verify(const PublicKey& key, std::string_view signature_file, ByteView data) {
  auto sig = parse_signature_file(signature_file);
  if (!sig) return tl::unexpected(sig.error());
  // Compares the key's id with bytes 2 to 9 of the signature line before any cryptography runs.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->line.begin() + 2))
    return tl::unexpected(std::string("the signature was made with another key"));
  if (auto file = verify_file_signature(key, *sig, data); !file) return file;
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // label.
  Bytes signed_comment(sig->line.begin() + 10, sig->line.end());
  signed_comment.insert(signed_comment.end(), sig->trusted.begin(), sig->trusted.end());
  if (!ed25519_verify(key, sig->global, signed_comment))
    return tl::unexpected(std::string("the trusted comment's signature does not match"));
  return {};
}

}  // namespace vorpex::update::minisign
