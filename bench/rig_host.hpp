// The rig's sshd as a saved password host with its key trusted, for the benchmarks that go
// through the product's own commands.
#pragma once

#include <cstdint>
#include <optional>

#include "app/state.hpp"
#include "bench_support.hpp"
#include "store/hosts.hpp"
#include "store/known_hosts.hpp"

namespace vorpex::bench {

inline std::int64_t save_rig_host(app::AppState& state, const rig::Sshd& sshd) {
  store::HostInput input;
  input.alias = "bench";
  input.address = sshd.host;
  input.port = sshd.port;
  input.username = sshd.user;
  input.auth_type = "password";
  input.password = sshd.password;
  const auto host = store::save_host(state.db, state.vault, input, std::nullopt);
  if (!host) die(host.error().display());
  if (!store::trust_host_key(**state.db.lock(), sshd.host, sshd.port, "ssh-ed25519", sshd.fingerprint()))
    die("cannot trust the host key");
  return *host;
}

}  // namespace vorpex::bench
