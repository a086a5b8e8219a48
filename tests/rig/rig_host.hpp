// The rig's sshd as a saved password host with its key trusted, for the tests and benchmarks
// that go through the product's own commands.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/state.hpp"
#include "rig/rig.hpp"
#include "store/hosts.hpp"
#include "store/known_hosts.hpp"

namespace vorpex::rig {

inline std::int64_t save_rig_host(app::AppState& state, const Sshd& sshd, std::string alias) {
  store::HostInput input;
  input.alias = std::move(alias);
  input.address = sshd.host;
  input.port = sshd.port;
  input.username = sshd.user;
  input.auth_type = "password";
  input.password = sshd.password;
  auto host = store::save_host(state.db, state.vault, input, std::nullopt);
  if (!host) throw std::runtime_error(host.error().display());
  if (!store::trust_host_key(**state.db.lock(), sshd.host, sshd.port, "ssh-ed25519", sshd.fingerprint()))
    throw std::runtime_error("cannot trust the host key");
  return *host;
}

}  // namespace vorpex::rig
