// Everything one connection attempt needs: address, credentials, proxy, jump host, the
// known-host snapshot and the timeout. Built once per connect by the caller (from a saved
// host and the vault) and kept by the session for its reconnection attempts.
//
// Secrets (password, passphrase, proxy password, the decoded key) live here in memory for
// the life of a session; they are never logged and never sent to the interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ssh/host_key_checker.hpp"
#include "ssh/private_key.hpp"
#include "ssh/proxy.hpp"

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
  // The jump host's parameters, whose own `jump` is the next hop of the chain, if any.
  std::shared_ptr<const ConnectParams> jump;
  KnownHostSnapshot known_hosts;
  std::uint64_t connect_timeout = 15;  // seconds, 5..120
  bool agent = false;                  // type exactly "agent"
  bool password_kind = false;          // type exactly "password"
};

}  // namespace vorpex::ssh
