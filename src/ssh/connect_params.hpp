// Everything one connection attempt needs, resolved from a saved host and the vault:
// address, credentials, proxy, jump host, the known-host snapshot and the timeout. Built
// once per connect and kept by the session for its reconnection attempts.
//
// Secrets (password, passphrase, proxy password, the decoded key) live here in memory for
// the life of a session; they are never logged and never sent to the interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "ssh/host_key_checker.hpp"
#include "ssh/private_key.hpp"
#include "ssh/proxy.hpp"
#include "store/database.hpp"
#include "store/hosts.hpp"
#include "store/known_hosts.hpp"
#include "store/vault.hpp"

namespace vorpex::ssh {

struct ConnectParams {
  std::string address;  // as stored; may still carry a port (see normalize_address)
  std::string username;
  std::uint16_t port = 22;
  std::optional<std::string> password;
  PrivateKey private_key;  // set only for type "key" with a key path
  std::optional<std::string> key_path;
  std::optional<std::string> key_passphrase;
  std::optional<ProxyConfig> proxy;
  // The jump host's parameters; their own `jump` is always empty (one level only).
  std::shared_ptr<const ConnectParams> jump;
  KnownHostSnapshot known_hosts;
  std::uint64_t connect_timeout = 15;  // seconds, 5..120
  bool agent = false;                  // type exactly "agent"
  bool password_kind = false;          // type exactly "password"
};

inline constexpr std::uint64_t kDefaultConnectTimeout = 15;

// `conn.timeoutSec` as stored: an unsigned decimal (leading "+" allowed) clamped to
// 5..120; missing or unparsable gives 15.
std::uint64_t parse_connect_timeout(const std::optional<std::string>& setting);

KnownHostSnapshot make_snapshot(const std::vector<store::KnownHost>& rows);

// Reads the host's secret ids under `lock_db` (released at once), decrypts password,
// key passphrase and proxy password through the vault in that order, decodes the key
// for type "key" and builds the proxy. The caller must not hold `lock_db`. Blocking.
Result<ConnectParams> build_connect_params(Locked<store::Database>& db, store::Vault& vault, const store::Host& host,
                                           KnownHostSnapshot known_hosts, std::uint64_t connect_timeout);

// What connecting a saved host needs before its first attempt: the host ("主机 {} 不存在"
// when missing), the known-host snapshot, the connect timeout setting (a database failure
// counts as missing) and the parameters, with the jump host's own parameters boxed in
// `jump` ("跳板机 {} 不存在" when that record is gone). Takes the locks itself. Blocking.
Result<ConnectParams> load_connect_params(Locked<store::Database>& db, store::Vault& vault, std::int64_t host_id);

}  // namespace vorpex::ssh
