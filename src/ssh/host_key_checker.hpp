// Deciding whether the key a server presents is the one the user accepted for that host,
// port and key algorithm. One checker per connection attempt; it decides right after the
// key exchange, before any authentication request can leave the machine.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <libssh/libssh.h>

namespace vorpex::ssh {

// One accepted key: the host, port, algo and fingerprint columns of a known_hosts row.
struct KnownHostEntry {
  std::string host;
  std::string algo;
  std::int64_t port = 0;
  std::string fingerprint;

  friend bool operator==(const KnownHostEntry&, const KnownHostEntry&) = default;
};

// Read once before a session's first attempt and never written afterwards, so every
// reconnection of the session checks against the same keys.
using KnownHostSnapshot = std::shared_ptr<const std::vector<KnownHostEntry>>;

struct HostKeyTrusted {
  friend bool operator==(const HostKeyTrusted&, const HostKeyTrusted&) = default;
};
struct HostKeyUnknown {
  std::string fingerprint;
  std::string algo;
  friend bool operator==(const HostKeyUnknown&, const HostKeyUnknown&) = default;
};
struct HostKeyChanged {
  std::string algo;
  std::string stored_fingerprint;
  std::string presented_fingerprint;
  friend bool operator==(const HostKeyChanged&, const HostKeyChanged&) = default;
};
using HostKeyVerdict = std::variant<HostKeyTrusted, HostKeyUnknown, HostKeyChanged>;

// "SHA256:" and the unpadded Base64 of the SHA-256 of the key's wire form, as
// `ssh-keygen -lf` prints it.
std::string fingerprint_of(ssh_key public_key);
// The key's SSH type name ("ssh-ed25519", "ssh-rsa" for every RSA key).
std::string algorithm_of(ssh_key public_key);

class HostKeyChecker {
 public:
  // `host` and `port` are the normalised address of the attempt.
  HostKeyChecker(std::string host, std::uint16_t port, KnownHostSnapshot snapshot);

  // Records the presented key and the verdict in the two slots; true exactly when the
  // key is trusted. Called on the connection's strand once the key exchange is done.
  bool check(ssh_key public_key);

  struct Presented {
    std::string fingerprint;
    std::string algo;
  };
  std::optional<Presented> presented() const;
  std::optional<HostKeyVerdict> verdict() const;

  // What a failed handshake means: the recorded Unknown or Changed verdict (Unknown with
  // the presented key, "未知" when none was recorded), or nothing when the failure is a
  // plain connection error.
  std::optional<HostKeyVerdict> failed_handshake_outcome() const;

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

 private:
  std::string host_;
  std::uint16_t port_;
  KnownHostSnapshot snapshot_;
  mutable std::mutex presented_mutex_;
  std::optional<Presented> presented_;
  mutable std::mutex verdict_mutex_;
  std::optional<HostKeyVerdict> verdict_;
};

}  // namespace vorpex::ssh
