// ssh-agent on a socket of its own, with keys loaded in a chosen order (the agent lists its
// identities in the order they were added).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "rig/common.hpp"
#include "rig/keys.hpp"
#include "rig/process.hpp"

namespace vorpex::rig {

class Agent {
 public:
  // Adds `keys` in this order; encrypted ones are unlocked with their passphrase.
  static Expected<Agent> start(const std::vector<KeyFile>& keys = {});

  std::filesystem::path socket;
  std::filesystem::path dir;
  std::filesystem::path log;

  // "SSH_AUTH_SOCK=<socket>", for a child's environment.
  std::string env() const { return "SSH_AUTH_SOCK=" + socket.string(); }
  Status add(const KeyFile& key) const;
  // `ssh-add -l`: one line per identity, in the agent's order.
  Expected<std::string> list() const;

  void stop() { process_.stop(); }

 private:
  Process process_;
};

}  // namespace vorpex::rig
