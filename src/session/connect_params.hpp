// Resolving a saved host into the parameters of a connection attempt: the host row, its
// secrets through the vault, the jump host, the proxy, the known-host snapshot and the
// timeout setting. The SSH layer only ever sees the finished `ssh::ConnectParams`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "ssh/connect_params.hpp"
#include "store/database.hpp"
#include "store/hosts.hpp"
#include "store/known_hosts.hpp"
#include "store/vault.hpp"

namespace vorpex::session {

inline constexpr std::uint64_t kDefaultConnectTimeout = 15;

// `conn.timeoutSec` as stored: an unsigned decimal (leading "+" allowed) clamped to
// 5..120; missing or unparsable gives 15.
std::uint64_t parse_connect_timeout(const std::optional<std::string>& setting);

ssh::KnownHostSnapshot make_snapshot(const std::vector<store::KnownHost>& rows);

// Reads the host's secret ids under `lock_db` (released at once), decrypts password,
// key passphrase and proxy password through the vault in that order, decodes the key
// for type "key" and builds the proxy. The caller must not hold `lock_db`. Blocking.
Result<ssh::ConnectParams> build_connect_params(Locked<store::Database>& db, store::Vault& vault,
                                                const store::Host& host, ssh::KnownHostSnapshot known_hosts,
                                                std::uint64_t connect_timeout);

// What connecting a saved host needs before its first attempt: the host ("主机 {} 不存在"
// when missing), the known-host snapshot, the connect timeout setting (a database failure
// counts as missing) and the parameters, with the jump host's own parameters boxed in
// `jump`, and so on along the chain of jump hosts ("跳板机 {} 不存在" when a record is
// gone; "跳板链存在循环：a → b → a" when the chain comes back to a host, before anything
// connects). Takes the locks itself. Blocking.
Result<ssh::ConnectParams> load_connect_params(Locked<store::Database>& db, store::Vault& vault,
                                               std::int64_t host_id);

}  // namespace vorpex::session
