// Fingerprints and the known-host lookup.
#include "ssh/host_key_checker.hpp"

#include <cstdlib>

#include "core/base64.hpp"
#include "core/bytes.hpp"

namespace vorpex::ssh {

// The fingerprint is "SHA256:" followed by base64::encode (second argument false) of the key's
// SHA-256 hash. Stored entries are compared to this exact string.
std::string fingerprint_of(ssh_key public_key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  // The key was just parsed by libssh from the handshake: hashing it cannot fail short of
  // running out of memory, which is a fault of the process, not of the peer.
  if (ssh_get_publickey_hash(public_key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) std::abort();
  std::string out = "SHA256:" + base64::encode(ByteView(hash, len), false);
  // The hash buffer was allocated by libssh and is freed only after being copied into out.
  ssh_clean_pubkey_hash(&hash);
  return out;
}

std::string algorithm_of(ssh_key public_key) {
  const char* name = ssh_key_type_to_char(ssh_key_type(public_key));
  // A type libssh cannot name becomes "unknown", which then only matches entries stored under that
  // same algorithm text.
  return name ? name : "unknown";
}

HostKeyChecker::HostKeyChecker(std::string host, std::uint16_t port, KnownHostSnapshot snapshot)
    : host_(std::move(host)), port_(port), snapshot_(std::move(snapshot)) {}

bool HostKeyChecker::check(ssh_key public_key) {
  // The presented key is recorded before the lookup, so failed_handshake_outcome can report it
  // whatever the verdict.
  Presented key{fingerprint_of(public_key), algorithm_of(public_key)};
  {
    std::lock_guard lock(presented_mutex_);
    presented_ = key;
  }
  HostKeyVerdict verdict = HostKeyUnknown{key.fingerprint, key.algo};
  // With no snapshot, every key stays Unknown.
  if (snapshot_) {
    for (const auto& entry : *snapshot_) {
      // Only an entry for the same host, port and algorithm counts, and the first such entry
      // decides. An entry for one algorithm says nothing about a key of another, which stays
      // Unknown.
      if (entry.host != host_ || entry.port != port_ || entry.algo != key.algo) continue;
      if (entry.fingerprint == key.fingerprint) {
        verdict = HostKeyTrusted{};
      } else {
        verdict = HostKeyChanged{key.algo, entry.fingerprint, key.fingerprint};
      }
      break;
    }
  }
  const bool trusted = std::holds_alternative<HostKeyTrusted>(verdict);
  // Separate mutexes guard the verdict and the presented key, so each accessor locks only its own.
  std::lock_guard lock(verdict_mutex_);
  verdict_ = std::move(verdict);
  return trusted;
}

std::optional<HostKeyChecker::Presented> HostKeyChecker::presented() const {
  std::lock_guard lock(presented_mutex_);
  return presented_;
}

std::optional<HostKeyVerdict> HostKeyChecker::verdict() const {
  std::lock_guard lock(verdict_mutex_);
  return verdict_;
}

// Changed is returned as recorded. Unknown is rebuilt from the presented key, with "未知" when none
// was recorded. Trusted or no check gives nullopt, and the caller falls back to its generic
// rejection message.
std::optional<HostKeyVerdict> HostKeyChecker::failed_handshake_outcome() const {
  const auto recorded = verdict();
  if (!recorded) return std::nullopt;
  if (std::holds_alternative<HostKeyChanged>(*recorded)) return recorded;
  if (std::holds_alternative<HostKeyUnknown>(*recorded)) {
    const auto key = presented();
    return HostKeyUnknown{key ? key->fingerprint : "未知", key ? key->algo : "未知"};
  }
  return std::nullopt;
}

}  // namespace vorpex::ssh
