// Starting ssh-agent and feeding it keys with ssh-add; a passphrase reaches ssh-add through
// an askpass script, since the rig has no terminal.
#include "rig/agent.hpp"

#include <fmt/format.h>

#include "rig/workdir.hpp"

namespace vorpex::rig {
namespace {

// Wraps text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// -D keeps ssh-agent in the foreground, so Process owns it, and -a gives it a socket in its own
// directory. The agent counts as ready once that socket exists, within 10 s. Keys are then added
// in order, and the first failure is returned.
Expected<Agent> Agent::start(const std::vector<KeyFile>& keys) {
  auto dir = instance_dir("agent");
  if (!dir) return tl::unexpected(dir.error());
  Agent agent;
  agent.dir = *dir;
  agent.socket = agent.dir / "agent.sock";
  agent.log = agent.dir / "ssh-agent.log";
  auto spawned =
      Process::spawn({{"/usr/bin/ssh-agent", "-D", "-a", agent.socket.string()}, {}, agent.log});
  if (!spawned) return tl::unexpected(spawned.error());
  agent.process_ = std::move(*spawned);
  auto ready = wait_until(
      agent.process_, [&] { return std::filesystem::is_socket(agent.socket); }, 10s, "ssh-agent",
      agent.log);
  if (!ready) return tl::unexpected(ready.error());
  for (const auto& key : keys) {
    if (auto added = agent.add(key); !added) return tl::unexpected(added.error());
  }
  return agent;
}

Status Agent::add(const KeyFile& key) const {
  std::vector<std::string> env{this->env()};
  // Only a key with a passphrase needs an askpass script. The script prints the quoted passphrase,
  // and SSH_ASKPASS_REQUIRE=force makes ssh-add use it even without a terminal or display. Each
  // such key rewrites the same file.
  if (!key.passphrase.empty()) {
    const auto askpass = dir / "askpass.sh";
    auto written = write_file(
        askpass, fmt::format("#!/bin/sh\nprintf '%s\\n' {}\n", shell_quote(key.passphrase)), 0700);
    if (!written) return written;
    env.push_back("SSH_ASKPASS=" + askpass.string());
    env.push_back("SSH_ASKPASS_REQUIRE=force");
  }
  auto added = run_checked({"/usr/bin/ssh-add", key.private_key.string()}, env);
  if (!added) return tl::unexpected(added.error());
  return {};
}

Expected<std::string> Agent::list() const {
  return run_checked({"/usr/bin/ssh-add", "-l"}, {env()});
}

}  // namespace vorpex::rig
