// The authentication methods on a non-blocking libssh session.
#include "ssh/authenticate.hpp"

#include <fmt/format.h>

#include "ssh/agent_auth.hpp"
#include "ssh/libssh_error.hpp"

namespace vorpex::ssh {
namespace {

namespace asio = boost::asio;
using detail::ConnectionCore;
using Deadline = std::chrono::steady_clock::time_point;

// Every code but SSH_AUTH_SUCCESS counts as rejected, partial success included; callers turn
// SSH_AUTH_ERROR (and with_kbdint SSH_AUTH_INFO) into their own outcome before calling this.
Result<AuthResult> verdict_of(int rc) {
  return rc == SSH_AUTH_SUCCESS ? AuthResult::success : AuthResult::rejected;
}

// Repeats `call` while libssh answers SSH_AUTH_AGAIN, waiting for the socket in between.
template <class Call>
asio::awaitable<Result<int>> until_answered(ConnectionCore& core, Call call) {
  for (;;) {
    const int rc = call();
    // Any other code, SSH_AUTH_ERROR included, goes back to the caller to judge; only
    // SSH_AUTH_AGAIN repeats the call.
    if (rc != SSH_AUTH_AGAIN) co_return rc;
    // A failed wait for the socket ends the attempt with that error, without calling libssh again.
    if (auto ok = co_await core.wait_io(); !ok) co_return tl::unexpected(ok.error());
  }
}

asio::awaitable<Result<AuthResult>> with_key(ConnectionCore& core, const PrivateKey& key) {
  // libssh signs an RSA key with the best rsa-sha2 hash the server lists in server-sig-algs,
  // and with ssh-rsa when it lists none.
  auto rc = co_await until_answered(core, [&] { return ssh_userauth_publickey(core.session(), nullptr, key.get()); });
  if (!rc) co_return tl::unexpected(rc.error());
  // SSH_AUTH_ERROR is a session failure rather than a refusal, so it becomes an error carrying
  // libssh's text instead of "rejected".
  if (*rc == SSH_AUTH_ERROR) {
    co_return errors::authentication(fmt::format("公钥认证失败: {}", libssh_error_text(core.session())));
  }
  co_return verdict_of(*rc);
}

// Answers every prompt of every information request with the password.
asio::awaitable<Result<AuthResult>> with_kbdint(ConnectionCore& core, const std::string& password) {
  ssh_session s = core.session();
  // Each SSH_AUTH_INFO round sets the answers, then calls ssh_userauth_kbdint again to send them
  // and learn what the server does next.
  for (;;) {
    auto rc = co_await until_answered(core, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
    if (!rc) co_return tl::unexpected(rc.error());
    if (*rc == SSH_AUTH_INFO) {
      // With zero prompts no answer is set, and the next call still replies to the empty request.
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
  // A refusal or partial success ends here unless the host's type is password; then
  // keyboard-interactive is tried with the same password.
  if (!password_kind) co_return AuthResult::rejected;
  co_return co_await with_kbdint(core, password);
}

}  // namespace

asio::awaitable<Result<AuthResult>> authenticate(std::shared_ptr<ConnectionCore> core, const ConnectParams& params,
                                                 Deadline deadline) {
  if (params.private_key) co_return co_await with_key(*core, params.private_key);
  if (params.agent) co_return co_await detail::with_agent(core, deadline);
  if (params.password) co_return co_await with_password(*core, *params.password, params.password_kind);
  // Reached only when no key, agent or password was given.
  co_return errors::authentication("未提供任何认证凭据");
}

}  // namespace vorpex::ssh
