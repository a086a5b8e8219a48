// Agent authentication end to end: the rig's ssh-agent offers its keys one at a time, an
// agent without keys or without a socket gives its messages, and a silent agent can hold
// neither the attempt past its timeout nor the I/O thread.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ssh_support.hpp"

// libssh 0.10.6 drops the identity list of the previous ssh_userauth_agent call on a
// session without freeing it (ssh_agent_get_ident_count): a few bytes for every identity
// after the first. The leak is inside libssh; everything else stays checked. libssh has no
// frame pointers, so the suppression needs the slow unwinder to see the caller.
extern "C" const char* __lsan_default_suppressions() { return "leak:ssh_userauth_agent\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace vorpex::ssh::test {
namespace {

// Points SSH_AUTH_SOCK somewhere (or nowhere) for one scope.
class AuthSock {
 public:
  explicit AuthSock(const std::optional<std::string>& path) {
    if (const char* old = std::getenv("SSH_AUTH_SOCK")) old_ = old;
    if (path) {
      ::setenv("SSH_AUTH_SOCK", path->c_str(), 1);
    } else {
      ::unsetenv("SSH_AUTH_SOCK");
    }
  }
  ~AuthSock() {
    if (old_) {
      ::setenv("SSH_AUTH_SOCK", old_->c_str(), 1);
    } else {
      ::unsetenv("SSH_AUTH_SOCK");
    }
  }
  AuthSock(const AuthSock&) = delete;
  AuthSock& operator=(const AuthSock&) = delete;

 private:
  std::optional<std::string> old_;
};

// A unix socket that accepts connections (the kernel queues them) and never answers.
class SilentAgent {
 public:
  SilentAgent() : path_(fmt::format("/tmp/vorpex-silent-agent-{}.sock", ::getpid())) {
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~SilentAgent() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

class SshAgentAuthTest : public rig::RigTest {
 protected:
  static ConnectParams agent_params(const rig::Sshd& sshd) {
    auto p = params_for(sshd);
    p.password.reset();
    p.password_kind = false;
    p.agent = true;
    return p;
  }
  IoThread io;
};

std::string outcome_of(const Result<Established>& r) {
  if (!r) return r.error().display();
  return r->connection ? "connected" : "no connection";
}

TEST_F(SshAgentAuthTest, OffersEachIdentityInTurn) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  const auto& keys = sshd.keys;
  const std::string refused = "认证失败: 认证被服务器拒绝，请检查用户名或凭据";
  struct Case {
    const char* name;
    std::vector<rig::KeyFile> keys;
    std::string expected;
  };
  const Case cases[] = {
      {"the third key is the authorised one", {keys.strangers[0], keys.strangers[1], keys.ed25519}, "connected"},
      {"an RSA key signs with rsa-sha2", {keys.rsa}, "connected"},
      {"no key is authorised", {keys.strangers[0], keys.strangers[1]}, refused},
      {"an agent without keys", {}, "认证失败: SSH Agent 中没有可用的密钥，请先执行 ssh-add"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto agent = rig::Agent::start(c.keys);
    ASSERT_TRUE(agent) << agent.error();
    AuthSock sock(agent->socket.string());
    EXPECT_EQ(outcome_of(io.connect(agent_params(sshd))), c.expected);
  }

  AuthSock none(std::nullopt);
  EXPECT_TRUE(outcome_of(io.connect(agent_params(sshd))).starts_with("认证失败: SSH Agent 读取密钥失败: "));
}

TEST_F(SshAgentAuthTest, TwoAgentLoginsAtOnceOnOneIoThread) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  VORPEX_RIG_START(agent, rig::Agent::start({sshd.keys.strangers[0], sshd.keys.ed25519}));
  AuthSock sock(agent.socket.string());
  auto both = [](asio::any_io_executor ex, ConnectParams p) -> asio::awaitable<std::string> {
    using namespace asio::experimental::awaitable_operators;
    auto [a, b] = co_await (establish_connection(ex, p) && establish_connection(ex, p));
    co_return outcome_of(a) + " " + outcome_of(b);
  };
  EXPECT_EQ(io.run(both(io.executor(), agent_params(sshd))), "connected connected");
}

TEST_F(SshAgentAuthTest, SilentAgentEndsAtTheTimeoutWithoutBlockingTheIoThread) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  SilentAgent silent;
  AuthSock sock(silent.path());
  auto params = agent_params(sshd);
  params.connect_timeout = 3;
  auto race = [](asio::any_io_executor ex, ConnectParams stuck, ConnectParams other)
      -> asio::awaitable<std::pair<std::string, std::chrono::steady_clock::duration>> {
    using namespace asio::experimental::awaitable_operators;
    const auto start = std::chrono::steady_clock::now();
    // While the agent attempt waits, a password login on the same single thread finishes.
    auto [a, b] = co_await (establish_connection(ex, stuck) && establish_connection(ex, other));
    co_return std::pair{outcome_of(a) + " / " + outcome_of(b), std::chrono::steady_clock::now() - start};
  };
  auto [outcome, took] = io.run(race(io.executor(), params, params_for(sshd)));
  EXPECT_EQ(outcome, "连接错误: 连接超时（3 秒内未完成握手） / connected");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 4500ms);
}

}  // namespace
}  // namespace vorpex::ssh::test
