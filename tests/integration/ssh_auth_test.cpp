// Connecting to the rig's real sshd with each authentication method: what the server
// accepts, what it refuses, and the messages of each refusal.
#include <fmt/format.h>

#include <functional>

#include "ssh/private_key.hpp"
#include "ssh_support.hpp"

namespace vorpex::ssh::test {
namespace {

// Connects to rig-started servers through IoThread::connect and reduces each outcome to one
// string, so a success, a refusal and a result with no connection all compare against plain
// expected text. Each table case starts from params_for's defaults, which connect by password
// since the first case changes nothing. A setup function then alters only what that case tests.
// Key files are loaded through key_from, and load failures are checked separately in the last
// test, directly on load_private_key.
class SshAuthTest : public rig::RigTest {
 protected:
  IoThread io;
};

// Gives the error's display text on failure; otherwise "connected", or "no connection" when
// connect succeeded without a connection, as it does for an untrusted host key.
std::string outcome_of(const Result<Established>& r) {
  if (!r) return r.error().display();
  return r->connection ? "connected" : "no connection";
}

// A failed load counts as a test failure, but the case still runs with a null key, so the connect
// outcome is still compared.
PrivateKey key_from(const rig::KeyFile& file, std::optional<std::string> passphrase = std::nullopt) {
  auto key = load_private_key(file.private_key.string(), passphrase);
  EXPECT_TRUE(key) << key.error().display();
  return key ? *key : nullptr;
}

TEST_F(SshAuthTest, EachMethodAgainstTheStandardServer) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  const auto& keys = sshd.keys;
  // One refusal text serves a wrong password, an unknown key and an unknown user, so the message
  // does not tell these apart.
  const std::string refused = "认证失败: 认证被服务器拒绝，请检查用户名或凭据";
  struct Case {
    const char* name;
    std::function<void(ConnectParams&)> setup;
    std::string expected;
  };
  // Each key case also resets the password, so success can only come from the key. The unknown-key
  // case keeps its password and still expects refusal, which shows a refused key does not fall
  // back to it.
  const Case cases[] = {
      {"password", [](ConnectParams&) {}, "connected"},
      {"wrong password, also refused by keyboard-interactive", [](ConnectParams& p) { p.password = "wrong"; }, refused},
      {"ed25519 key", [&](ConnectParams& p) { p.private_key = key_from(keys.ed25519), p.password.reset(); }, "connected"},
      // OpenSSH 9.2 refuses SHA-1 signatures: this passes only with rsa-sha2.
      {"RSA key", [&](ConnectParams& p) { p.private_key = key_from(keys.rsa), p.password.reset(); }, "connected"},
      {"ECDSA key", [&](ConnectParams& p) { p.private_key = key_from(keys.ecdsa), p.password.reset(); }, "connected"},
      {"encrypted key with its passphrase",
       [&](ConnectParams& p) {
         p.private_key = key_from(keys.ed25519_encrypted, keys.ed25519_encrypted.passphrase), p.password.reset();
       },
       "connected"},
      {"key the server does not know, password present but not tried",
       [&](ConnectParams& p) { p.private_key = key_from(keys.strangers[0]); }, refused},
      {"type key without a key path falls back to the password",
       [](ConnectParams& p) { p.password_kind = false; }, "connected"},
      {"no credential at all", [](ConnectParams& p) { p.password.reset(); }, "认证失败: 未提供任何认证凭据"},
      {"wrong user", [](ConnectParams& p) { p.username = "nobody-here"; }, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = params_for(sshd);
    c.setup(params);
    EXPECT_EQ(outcome_of(io.connect(params)), c.expected);
  }
}

TEST_F(SshAuthTest, KeyboardInteractiveOnlyServerAcceptsThePasswordType) {
  VORPEX_RIG_START(sshd, rig::Sshd::start({.auth = rig::SshdAuth::keyboard_interactive}));
  EXPECT_EQ(outcome_of(io.connect(params_for(sshd))), "connected");

  // Without the type "password" nothing follows the refused password.
  auto params = params_for(sshd);
  // The first connect used the defaults and succeeded, and this flag is the only change, so the
  // refusal below comes from it alone.
  params.password_kind = false;
  EXPECT_EQ(outcome_of(io.connect(params)), "认证失败: 认证被服务器拒绝，请检查用户名或凭据");
}

TEST_F(SshAuthTest, KeyboardInteractiveRoundsAreAllAnswered) {
  VORPEX_RIG_START(sshd, rig::Sshd::start({.auth = rig::SshdAuth::keyboard_interactive_two_rounds}));
  EXPECT_EQ(outcome_of(io.connect(params_for(sshd))), "connected");
}

TEST_F(SshAuthTest, TwoPromptsInOneRequestGetThePasswordTwice) {
  VORPEX_RIG_START(server, rig::KbdintServer::start());
  ConnectParams params;
  params.address = server.host;
  params.port = server.port;
  params.username = server.user;
  params.password = server.password;
  params.password_kind = true;
  params.known_hosts = trusting({{server.host, "ssh-ed25519", server.port, server.fingerprint()}});
  EXPECT_EQ(outcome_of(io.connect(params)), "connected");
  EXPECT_EQ(server.logins(), 1);
  // One request with two prompts must get the password in both slots: the last recorded response
  // is exactly that pair, after a single login.
  const std::vector<std::string> both{server.password, server.password};
  ASSERT_FALSE(server.responses().empty());
  EXPECT_EQ(server.responses().back(), both);
}

TEST(PrivateKeyFiles, LoadFailuresAreAuthenticationErrors) {
  // Needs only the rig's key files, not a running server, so this is a plain TEST with its own
  // skip check.
  if (auto why = rig::unavailable()) GTEST_SKIP() << *why;
  auto keys = rig::client_keys();
  ASSERT_TRUE(keys) << keys.error();
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> passphrase;
    std::string expected;
  };
  // A wrong passphrase and a public-key file give the same message. The missing file keeps its
  // path and the system's error text.
  const Case cases[] = {
      {"encrypted without passphrase", keys->ed25519_encrypted.private_key.string(), std::nullopt,
       "认证失败: 加载私钥失败: 私钥已加密，但没有保存私钥密码"},
      {"wrong passphrase", keys->ed25519_encrypted.private_key.string(), "not-it",
       "认证失败: 加载私钥失败: 无法解析私钥（私钥密码错误或格式不受支持）"},
      {"missing file", "/nonexistent/id_ed25519", std::nullopt,
       "认证失败: 加载私钥失败: /nonexistent/id_ed25519: No such file or directory"},
      {"a public key is no private key", keys->ed25519.public_key.string(), std::nullopt,
       "认证失败: 加载私钥失败: 无法解析私钥（私钥密码错误或格式不受支持）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = load_private_key(c.path, c.passphrase);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().display(), c.expected);
  }
}

}  // namespace
}  // namespace vorpex::ssh::test
