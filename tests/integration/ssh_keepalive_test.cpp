// A link that goes silent is declared dead by the keepalive rule (three 15 s intervals
// without a byte from the server), here with VORPEX_TIME_SCALE=15: about 3 s.
#include <cstdlib>

#include "ssh_support.hpp"

namespace vorpex::ssh::test {
namespace {

TEST(SshKeepalive, SilentLinkIsDeclaredDead) {
  if (auto why = rig::unavailable()) GTEST_SKIP() << *why;
  // Read once per process, on first use: set before anything asks.
  ::setenv("VORPEX_TIME_SCALE", "15", 1);
  IoThread io;
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  VORPEX_RIG_START(relay, rig::Relay::start(sshd.host, sshd.port));
  auto params = params_for(sshd);
  params.port = relay.port;
  params.known_hosts = trusting({{"127.0.0.1", "ssh-ed25519", relay.port, sshd.fingerprint()}});
  auto result = io.connect(params);
  ASSERT_TRUE(result) << result.error().display();
  auto connection = result->connection;
  ASSERT_TRUE(connection);

  // An idle but healthy link stays up across several keepalive intervals (1 s each here).
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(connection->is_closed());

  relay.blackhole();
  const auto start = std::chrono::steady_clock::now();
  const auto reason = io.run(ConnectionTestSeam::wait_closed(*connection), 20s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(reason.starts_with("服务器 ") && reason.ends_with(" 秒内没有回应保活请求")) << reason;
  EXPECT_GE(took, 2s);
  EXPECT_LE(took, 5s);
}

}  // namespace
}  // namespace vorpex::ssh::test
