// The whole test rig in one include: real servers on loopback for integration tests.
//   auto sshd = rig::Sshd::start();   ASSERT_TRUE(sshd) << sshd.error();
//   connect(sshd->host, sshd->port, sshd->user, sshd->keys.ed25519.private_key, ...);
#pragma once

#include <optional>
#include <string>

#include "rig/agent.hpp"
#include "rig/kbdint_server.hpp"
#include "rig/keys.hpp"
#include "rig/process.hpp"
#include "rig/proxies.hpp"
#include "rig/relay.hpp"
#include "rig/sshd.hpp"
#include "rig/user.hpp"
#include "rig/workdir.hpp"

namespace vorpex::rig {

// Why the rig cannot run here (not root, a server program missing), or nothing.
std::optional<std::string> unavailable();

}  // namespace vorpex::rig
