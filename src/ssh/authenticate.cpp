// The authentication methods on a non-blocking libssh session.
#include "ssh/authenticate.hpp"

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "ssh/identity_agent.hpp"
#include "ssh/libssh_error.hpp"

namespace vorpex::ssh {
namespace {

namespace asio = boost::asio;
using detail::ConnectionCore;
using Deadline = std::chrono::steady_clock::time_point;

Result<AuthResult> verdict_of(int rc) {
  return rc == SSH_AUTH_SUCCESS ? AuthResult::success : AuthResult::rejected;
}

// Repeats `call` while libssh answers SSH_AUTH_AGAIN, waiting for the socket in between.
template <class Call>
asio::awaitable<Result<int>> until_answered(ConnectionCore& core, Call call) {
  for (;;) {
    const int rc = call();
    if (rc != SSH_AUTH_AGAIN) co_return rc;
    if (auto ok = co_await core.wait_io(); !ok) co_return tl::unexpected(ok.error());
  }
}

asio::awaitable<Result<AuthResult>> with_key(ConnectionCore& core, const PrivateKey& key) {
  // libssh signs an RSA key with the best rsa-sha2 hash the server lists in server-sig-algs,
  // and with ssh-rsa when it lists none.
  auto rc = co_await until_answered(core, [&] { return ssh_userauth_publickey(core.session(), nullptr, key.get()); });
  if (!rc) co_return tl::unexpected(rc.error());
  if (*rc == SSH_AUTH_ERROR) {
    co_return errors::authentication(fmt::format("公钥认证失败: {}", libssh_error_text(core.session())));
  }
  co_return verdict_of(*rc);
}

// Answers every prompt of every information request with the password.
asio::awaitable<Result<AuthResult>> with_kbdint(ConnectionCore& core, const std::string& password) {
  ssh_session s = core.session();
  for (;;) {
    auto rc = co_await until_answered(core, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
    if (!rc) co_return tl::unexpected(rc.error());
    if (*rc == SSH_AUTH_INFO) {
      const int prompts = ssh_userauth_kbdint_getnprompts(s);
      for (int i = 0; i < prompts; ++i) {
        if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str()) < 0) {
          co_return errors::authentication(fmt::format("keyboard-interactive 认证失败: {}", libssh_error_text(s)));
        }
      }
      continue;
    }
    if (*rc == SSH_AUTH_ERROR) {
      co_return errors::authentication(fmt::format("keyboard-interactive 认证失败: {}", libssh_error_text(s)));
    }
    co_return verdict_of(*rc);
  }
}

asio::awaitable<Result<AuthResult>> with_password(ConnectionCore& core, const std::string& password, bool password_kind) {
  auto rc = co_await until_answered(core, [&] { return ssh_userauth_password(core.session(), nullptr, password.c_str()); });
  if (!rc) co_return tl::unexpected(rc.error());
  if (*rc == SSH_AUTH_ERROR) {
    co_return errors::authentication(fmt::format("密码认证失败: {}", libssh_error_text(core.session())));
  }
  if (*rc == SSH_AUTH_SUCCESS) co_return AuthResult::success;
  if (!password_kind) co_return AuthResult::rejected;
  co_return co_await with_kbdint(core, password);
}

// libssh keeps the agent descriptor it is given and would close it in ssh_free; it is taken
// back before the identity's agent (which owns it) goes, on every way out.
struct AgentSocketLoan {
  AgentSocketLoan(ssh_session s, int fd) : session(s) { ssh_set_agent_socket(session, fd); }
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

}  // namespace

asio::awaitable<Result<AuthResult>> authenticate(std::shared_ptr<ConnectionCore> core, const ConnectParams& params,
                                                 Deadline deadline) {
  if (params.private_key) co_return co_await with_key(*core, params.private_key);
  if (params.agent) co_return co_await with_agent(core, deadline);
  if (params.password) co_return co_await with_password(*core, *params.password, params.password_kind);
  co_return errors::authentication("未提供任何认证凭据");
}

}  // namespace vorpex::ssh
