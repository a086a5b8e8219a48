// The user's SSH agent as authentication uses it: the list of its identities, and a
// one-identity agent through which libssh offers exactly one of them at a time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "platform/agent_transport.hpp"
#include "platform/sockets.hpp"
#include "ssh/agent_protocol.hpp"

namespace vorpex::ssh {

// Asks the user's agent for its identities, in the agent's order, over a connection of its
// own that is closed on return. Blocks the calling thread until the answer or `deadline`:
// never call it on an I/O thread. Fails with the authentication error
// "SSH Agent 读取密钥失败: {}" (the transport's or parser's text) or, for an agent without
// keys, "SSH Agent 中没有可用的密钥，请先执行 ssh-add"; both are meant to be returned as they are.
Result<std::vector<AgentIdentity>> list_agent_identities(std::chrono::steady_clock::time_point deadline);

// A tiny in-process agent that lists only `identity` and forwards signing requests for it to
// the user's agent, so that ssh_userauth_agent offers that one key and no other.
//
// It serves one end of a local socket pair on a thread of its own: libssh talks to an agent with
// blocking reads inside ssh_userauth_agent, so serving it on an I/O thread would deadlock.
// The user's agent is reached only when libssh asks for a signature, over the IdentityAgent's
// own connection. At `deadline` a pending signature gets SSH_AGENT_FAILURE, and so does every
// later one, so a slow agent cannot hold the attempt past its connect timeout.
class IdentityAgent {
 public:
  // Never blocks. Fails with an internal error when no socket pair or thread can be made.
  static Result<std::unique_ptr<IdentityAgent>> start(AgentIdentity identity,
                                                      std::chrono::steady_clock::time_point deadline);

  // The end libssh talks to. The IdentityAgent owns it and closes it in its destructor.
  // libssh 0.10 keeps the descriptor that ssh_set_agent_socket gave it and closes it in
  // ssh_free (one replaced by a later ssh_set_agent_socket is forgotten, not closed). So lend
  // it just for the attempt and take it back before this object goes:
  //   ssh_set_agent_socket(session, agent->client_fd());
  //   ... ssh_userauth_agent(session, nullptr) until it stops answering SSH_AUTH_AGAIN ...
  //   ssh_set_agent_socket(session, SSH_INVALID_SOCKET);
  // Otherwise ssh_free would close a number that may by then belong to another file.
  platform::NativeSocket client_fd() const { return client_fd_; }

  // Why the last signature request failed (the user's agent refused, failed, or did not
  // answer in time), for the caller's log line; nullopt when it succeeded or none came.
  std::optional<std::string> sign_failure() const;

  // Stops the thread at once, even while it waits for the user's agent, joins it and closes
  // both ends of the socket pair.
  ~IdentityAgent();

  IdentityAgent(const IdentityAgent&) = delete;
  IdentityAgent& operator=(const IdentityAgent&) = delete;

 private:
  IdentityAgent(AgentIdentity identity, std::chrono::steady_clock::time_point deadline,
                platform::NativeSocket server_fd, platform::NativeSocket client_fd);

  void serve();
  std::optional<Bytes> read_request();
  bool write_reply(ByteView body);
  Bytes answer(ByteView request);
  Bytes sign(ByteView request);
  agent::Parsed<Bytes> signature_for(ByteView request);
  agent::Parsed<Bytes> forward(const agent::SignRequest& request);
  agent::Parsed<platform::AgentConnection*> user_agent();
  void drop_user_agent();

  const AgentIdentity identity_;
  const std::chrono::steady_clock::time_point deadline_;
  const platform::NativeSocket server_fd_;
  const platform::NativeSocket client_fd_;

  // Guards the three below. The connection is made, used and dropped on the agent's thread;
  // the destructor only interrupts it, under the lock, while it exists.
  mutable std::mutex mutex_;
  std::unique_ptr<platform::AgentConnection> user_agent_;
  bool stopping_ = false;
  std::optional<std::string> sign_failure_;

  std::thread thread_;
};

}  // namespace vorpex::ssh
