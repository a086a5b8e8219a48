// Agent authentication. libssh offers it (ssh_userauth_agent, reading the agent through a
// socket we lend it) only where it is built for Unix sockets: on Windows the function and
// everything behind it are compiled out, and libssh has no other way to have a signature
// made outside itself (ssh_userauth_publickey signs with private key material it holds).
// So on Windows an agent host fails with a clear reason instead of an empty offer.
#include "ssh/agent_auth.hpp"

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "ssh/identity_agent.hpp"
#include "ssh/libssh_error.hpp"

namespace vorpex::ssh::detail {

namespace asio = boost::asio;
using Deadline = std::chrono::steady_clock::time_point;

#ifdef _WIN32

asio::awaitable<Result<AuthResult>> with_agent(std::shared_ptr<ConnectionCore>, Deadline) {
  co_return errors::authentication("SSH Agent 读取密钥失败: 此版本的 SSH 库在 Windows 上不提供 Agent 认证");
}

#else

namespace {

// libssh keeps the agent descriptor it is given and would close it in ssh_free; it is taken
// back before the identity's agent (which owns it) goes, on every way out.
struct AgentSocketLoan {
  AgentSocketLoan(ssh_session s, socket_t fd) : session(s) { ssh_set_agent_socket(session, fd); }
  ~AgentSocketLoan() { ssh_set_agent_socket(session, SSH_INVALID_SOCKET); }
  AgentSocketLoan(const AgentSocketLoan&) = delete;
  AgentSocketLoan& operator=(const AgentSocketLoan&) = delete;
  ssh_session session;
};

// Offers one identity. ssh_userauth_agent reads from the agent with blocking calls, so each
// call runs on the attempt's agent thread while the strand is free for other connections.
asio::awaitable<Result<int>> offer_identity(std::shared_ptr<ConnectionCore> core_param,
                                            std::shared_ptr<IdentityAgent> agent_param,
                                            asio::any_io_executor agent_thread) {
  // Closures capture locals only (see core/blocking.hpp).
  const auto core = core_param;
  const auto agent = agent_param;
  AgentSocketLoan loan(core->session(), agent->client_fd());
  for (;;) {
    const int rc = co_await on_blocking(agent_thread, [&core] { return ssh_userauth_agent(core->session(), nullptr); });
    if (rc != SSH_AUTH_AGAIN) co_return rc;
    if (auto ok = co_await core->wait_io(); !ok) co_return tl::unexpected(ok.error());
  }
}

bool session_lost(ssh_session s) { return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0; }

}  // namespace

asio::awaitable<Result<AuthResult>> with_agent(std::shared_ptr<ConnectionCore> core, Deadline deadline_param) {
  const auto deadline = deadline_param;
  // The agent calls get a thread of the attempt's own rather than the shared blocking pool:
  // each may block until the attempt's deadline on an agent that does not answer, and the
  // pool's few threads also run every page's store work, which a handful of such attempts
  // would otherwise hold up for seconds. Joined when the attempt ends; every call on it has
  // returned by then.
  asio::thread_pool agent_thread(1);
  auto identities = co_await on_blocking(agent_thread.get_executor(), [&deadline] { return list_agent_identities(deadline); });
  if (!identities) co_return tl::unexpected(identities.error());
  for (auto& identity : *identities) {
    auto started = IdentityAgent::start(std::move(identity), deadline);
    if (!started) co_return tl::unexpected(started.error());
    std::shared_ptr<IdentityAgent> agent = std::move(*started);
    auto rc = co_await offer_identity(core, agent, agent_thread.get_executor());
    if (!rc) co_return tl::unexpected(rc.error());
    if (*rc == SSH_AUTH_SUCCESS) co_return AuthResult::success;
    if (*rc == SSH_AUTH_ERROR) {
      if (session_lost(core->session())) co_return AuthResult::lost;
      log::debug("vorpex::ssh", "SSH Agent 密钥签名失败，尝试下一把: {}",
                 agent->sign_failure().value_or(libssh_error_text(core->session())));
    }
  }
  co_return AuthResult::rejected;
}

#endif

}  // namespace vorpex::ssh::detail
