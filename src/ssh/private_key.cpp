// Key decoding through libssh, with a readable reason when it refuses: libssh reports
// nothing about why an import failed, so the common case (encrypted, no passphrase) is
// recognised here from the key's own header.
#include "ssh/private_key.hpp"

#include <fmt/format.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/os_text.hpp"

namespace vorpex::ssh {
namespace {

constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

auto load_failure(std::string_view why) { return errors::authentication(fmt::format("加载私钥失败: {}", why)); }

// An OpenSSH key names its cipher right after the magic; "none" means unencrypted.
bool openssh_key_is_encrypted(std::string_view text) {
  const auto begin = text.find(kOpenSshBegin);
  const auto end = text.find(kOpenSshEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return false;
  std::string body;
  for (char c : text.substr(begin + kOpenSshBegin.size(), end - begin - kOpenSshBegin.size())) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body.push_back(c);
  }
  auto blob = base64::decode(body);
  if (!blob || blob->size() < kOpenSshMagic.size() + 4) return false;
  const auto view = as_text(*blob);
  if (!view.starts_with(kOpenSshMagic)) return false;
  const auto* p = blob->data() + kOpenSshMagic.size();
  const std::size_t len = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
  const auto cipher = view.substr(kOpenSshMagic.size() + 4, len);
  return cipher != "none";
}

bool looks_encrypted(std::string_view text) {
  return text.find("ENCRYPTED") != std::string_view::npos || openssh_key_is_encrypted(text);
}

}  // namespace

Result<PrivateKey> decode_private_key(std::string_view text, const std::optional<std::string>& passphrase) {
  std::string owned(text);
  ssh_key key = nullptr;
  // No authentication callback: libssh must never prompt on a terminal for the passphrase.
  const int rc = ssh_pki_import_privkey_base64(owned.c_str(), passphrase ? passphrase->c_str() : nullptr, nullptr,
                                               nullptr, &key);
  // An unencrypted key's text is the key itself.
  OPENSSL_cleanse(owned.data(), owned.size());
  if (rc == SSH_OK && key != nullptr) return PrivateKey(key, ssh_key_free);
  if (!passphrase && looks_encrypted(text)) return load_failure("私钥已加密，但没有保存私钥密码");
  return load_failure("无法解析私钥（私钥密码错误或格式不受支持）");
}

// Read unbuffered into one buffer of the file's size, so that the only copy of the key's
// text is the one wiped after decoding.
Result<PrivateKey> load_private_key(const std::string& path, const std::optional<std::string>& passphrase) {
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(path, std::ios::binary | std::ios::ate);
  if (!in) return load_failure(fmt::format("{}: {}", path, text::errno_text(errno)));
  std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return load_failure(fmt::format("{}: {}", path, text::errno_text(errno)));
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto key = decode_private_key(text, passphrase);
  OPENSSL_cleanse(text.data(), text.size());
  return key;
}

}  // namespace vorpex::ssh
