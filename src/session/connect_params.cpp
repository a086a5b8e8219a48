// Resolving a saved host into connection parameters.
#include "session/connect_params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/strings.hpp"
#include "ssh/private_key.hpp"
#include "ssh/proxy.hpp"
#include "store/settings.hpp"

namespace vorpex::session {

using ssh::ConnectParams;
using ssh::KnownHostSnapshot;
using ssh::ProxyConfig;

namespace {

// These bounds clamp every parsed connect timeout, so a stored 0 becomes 5 and 600 becomes 120.
constexpr std::uint64_t kMinConnectTimeout = 5;
constexpr std::uint64_t kMaxConnectTimeout = 120;

// Values outside 1..65535, including 0 and negatives, give the fallback; a stored port of 0
// connects on 22.
std::uint16_t port_or(std::int64_t value, std::uint16_t fallback) {
  return value >= 1 && value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
}

// With no id there is nothing to read, so the result is an empty optional that still counts as
// success. Only a failed vault read stops the build.
Result<std::optional<std::string>> read_if(store::Vault& vault, std::optional<std::int64_t> id) {
  if (!id) return std::optional<std::string>{};
  auto secret = vault.read_secret(*id);
  if (!secret) return tl::unexpected(secret.error());
  return std::optional<std::string>(std::move(*secret));
}

// A proxy is built only for a type of exactly "socks5" or "http", a host that is not blank once
// trimmed, and a port in 1..65535. Otherwise, as with "SOCKS5" or port 0, there is no proxy and
// the password is dropped.
std::optional<ProxyConfig> proxy_of(const store::Host& host, std::optional<std::string> password) {
  std::optional<ProxyConfig::Kind> kind;
  if (host.proxy_type == "socks5") kind = ProxyConfig::Kind::socks5;
  if (host.proxy_type == "http") kind = ProxyConfig::Kind::http;
  const auto proxy_host = text::trim(host.proxy_host);
  if (!kind || proxy_host.empty() || host.proxy_port < 1 || host.proxy_port > 65535) return std::nullopt;
  ProxyConfig proxy;
  proxy.host = std::string(proxy_host);
  if (!host.proxy_username.empty()) proxy.username = host.proxy_username;
  proxy.password = std::move(password);
  proxy.port = static_cast<std::uint16_t>(host.proxy_port);
  proxy.kind = *kind;
  return proxy;
}

}  // namespace

// Only an optional leading plus followed by decimal digits is accepted. "+30" gives 30, "3" is
// clamped to 5, and absent, empty, "-5" or "abc" give the default.
std::uint64_t parse_connect_timeout(const std::optional<std::string>& setting) {
  if (!setting) return kDefaultConnectTimeout;
  std::string_view s = *setting;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefaultConnectTimeout;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultConnectTimeout;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This is checked before multiplying, so a 30-digit text returns the default instead of
    // wrapping round.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefaultConnectTimeout;
    value = value * 10 + digit;
  }
  return std::clamp(value, kMinConnectTimeout, kMaxConnectTimeout);
}

// Every hop's parameters get this same snapshot, built once from the rows read under the lock.
KnownHostSnapshot make_snapshot(const std::vector<store::KnownHost>& rows) {
  auto entries = std::make_shared<std::vector<ssh::KnownHostEntry>>();
  entries->reserve(rows.size());
  for (const auto& row : rows) entries->push_back({row.host, row.algo, row.port, row.fingerprint});
  return entries;
}

Result<ConnectParams> build_connect_params(Locked<store::Database>& db, store::Vault& vault, const store::Host& host,
                                           KnownHostSnapshot known_hosts, std::uint64_t connect_timeout) {
  // The lock covers only the id lookup and is released before the vault reads. A host with no
  // stored ids keeps default-constructed ids.
  store::HostSecretIds ids;
  {
    auto guard = db.lock();
    if (!guard) return tl::unexpected(guard.error());
    auto found = store::host_secret_ids(**guard, host.id);
    if (!found) return tl::unexpected(found.error());
    if (*found) ids = **found;
  }
  auto password = read_if(vault, ids.password_id);
  if (!password) return tl::unexpected(password.error());
  auto passphrase = read_if(vault, ids.key_pass_id);
  if (!passphrase) return tl::unexpected(passphrase.error());
  auto proxy_password = read_if(vault, ids.proxy_password_id);
  if (!proxy_password) return tl::unexpected(proxy_password.error());

  ConnectParams params;
  // A failed key load ends the build. The passphrase is moved into params only after it has been
  // used here.
  if (host.auth_type == "key" && host.key_path && !host.key_path->empty()) {
    auto key = ssh::load_private_key(*host.key_path, *passphrase);
    if (!key) return tl::unexpected(key.error());
    params.private_key = std::move(*key);
  }
  params.address = host.address;
  params.username = host.username;
  params.port = port_or(host.port, 22);
  params.password = std::move(*password);
  params.key_path = host.key_path;
  params.key_passphrase = std::move(*passphrase);
  params.proxy = proxy_of(host, std::move(*proxy_password));
  params.known_hosts = std::move(known_hosts);
  params.connect_timeout = connect_timeout;
  // Any other auth type text leaves both flags false.
  params.agent = host.auth_type == "agent";
  params.password_kind = host.auth_type == "password";
  return params;
}

namespace {

// The host, then each jump host in turn: the host's, that one's, and so on, read under one
// lock. A host met a second time closes a cycle, which no connection could ever follow.
Result<std::vector<store::Host>> load_chain(store::Database& db, std::int64_t host_id) {
  std::vector<store::Host> chain;
  auto found = store::get_host(db, host_id);
  if (!found) return tl::unexpected(found.error());
  if (!*found) return errors::not_found(fmt::format("主机 {} 不存在", host_id));
  chain.push_back(std::move(**found));
  // For A→B→A, the linear search finds A again and the message lists "A → B → A" by alias.
  while (const auto next = chain.back().jump_host_id) {
    const auto seen = std::find_if(chain.begin(), chain.end(), [&](const store::Host& h) { return h.id == *next; });
    if (seen != chain.end()) {
      std::string path;
      for (const auto& h : chain) path += h.alias + " → ";
      return errors::parameter(fmt::format("跳板链存在循环：{}{}", path, seen->alias));
    }
    auto jump = store::get_host(db, *next);
    if (!jump) return tl::unexpected(jump.error());
    if (!*jump) return errors::not_found(fmt::format("跳板机 {} 不存在", *next));
    chain.push_back(std::move(**jump));
  }
  return chain;
}

}  // namespace

// The lock is held only for the reads in the block below, because build_connect_params takes it
// again itself for each hop.
Result<ConnectParams> load_connect_params(Locked<store::Database>& db, store::Vault& vault, std::int64_t host_id) {
  std::vector<store::Host> chain;
  KnownHostSnapshot snapshot;
  std::uint64_t timeout = kDefaultConnectTimeout;
  {
    auto guard = db.lock();
    if (!guard) return tl::unexpected(guard.error());
    auto loaded = load_chain(**guard, host_id);
    if (!loaded) return tl::unexpected(loaded.error());
    chain = std::move(*loaded);
    auto rows = store::list_known_hosts(**guard);
    if (!rows) return tl::unexpected(rows.error());
    snapshot = make_snapshot(*rows);
    auto setting = store::get_setting(**guard, "conn.timeoutSec");
    // A setting the database cannot read is treated as absent and gives the default.
    timeout = parse_connect_timeout(setting ? *setting : std::nullopt);
  }
  // From the last hop outwards: each hop is reached through the one after it.
  std::shared_ptr<const ConnectParams> through;
  // The loop runs from the last index down to 1. For [H, J1, J2], J2 is built with no jump, then
  // J1 jumping through J2, then H below through J1.
  for (std::size_t hop = chain.size(); hop-- > 1;) {
    auto params = build_connect_params(db, vault, chain[hop], snapshot, timeout);
    if (!params) return tl::unexpected(params.error());
    params->jump = std::move(through);
    through = std::make_shared<const ConnectParams>(std::move(*params));
  }
  auto params = build_connect_params(db, vault, chain.front(), snapshot, timeout);
  if (params) params->jump = std::move(through);
  return params;
}

}  // namespace vorpex::session
