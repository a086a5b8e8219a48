// Reaching the target another way: through a jump host (trusted, unknown, changed, unable to
// forward), through a chain of them (every hop checked), through the rig's HTTP CONNECT and SOCKS5 proxies, and the whole-attempt timeout
// that ends a silent server, jump host included, without leaving anything open.
#include <fmt/format.h>

#include "ssh_support.hpp"

namespace vorpex::ssh::test {
namespace {

// Builds ConnectParams that reach the target another way: through a jump chain, where each hop's
// params sit in the jump field of the next, through a proxy, or through a relay the test can
// silence. Each route is checked by running a command over the connection or by comparing the
// exact error text. Relays count their open connections. After a connection is dropped or an
// attempt fails, eventually polls until that count is back to zero, showing no hop's connection
// was left open.
class SshRouteTest : public rig::RigTest {
 protected:
  IoThread io;
};

// Returns the command's standard output, or the error's display text in its place, so a failure
// shows in the compared string.
std::string exec_output(IoThread& io, const std::shared_ptr<Connection>& connection, const std::string& command) {
  return io.run([](std::shared_ptr<Connection> c, std::string cmd) -> asio::awaitable<std::string> {
    auto channel = co_await c->open_session();
    if (!channel) co_return channel.error().display();
    if (auto r = co_await channel->request_exec(cmd); !r) co_return r.error().display();
    std::string out;
    std::array<std::uint8_t, 1024> buffer{};
    for (;;) {
      auto n = co_await channel->read(buffer);
      if (!n) co_return n.error().display();
      if (*n == 0) co_return out;
      out.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
  }(connection, command));
}

// Polls done every 20 ms until it holds or the limit, 5 s by default, has passed. done is checked
// before any sleep, so a condition that already holds returns at once.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(SshRouteTest, JumpHostVerdictsAndForwarding) {
  VORPEX_RIG_START(target, rig::Sshd::start());
  VORPEX_RIG_START(jump, rig::Sshd::start({.name = "jump"}));
  // The jump host is reached through a relay, to see its connection end with the inner one.
  VORPEX_RIG_START(relay, rig::Relay::start(jump.host, jump.port));
  const auto jump_fp = jump.fingerprint();
  const std::string stale = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

  // The jump host's known-hosts entry uses the relay's port, because that is the port the jump is
  // dialled at.
  auto via_jump = [&](std::vector<KnownHostEntry> jump_known) {
    auto params = params_for(target);
    auto jump_params = params_for(jump);
    jump_params.port = relay.port;
    jump_params.known_hosts = trusting(std::move(jump_known));
    params.jump = std::make_shared<const ConnectParams>(std::move(jump_params));
    return params;
  };

  {
    // The enclosing block ends the result's life, and with it the connection, before the relay
    // count is polled below.
    auto result = io.connect(via_jump({{"127.0.0.1", "ssh-ed25519", relay.port, jump_fp}}));
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_TRUE(result->connection);
    EXPECT_EQ(exec_output(io, result->connection, "echo through the jump"), "through the jump\n");
    // Exactly one connection passes through the relay: the jump host's.
    EXPECT_EQ(relay.open(), 1);
  }
  EXPECT_TRUE(eventually([&] { return relay.open() == 0; })) << "the jump connection outlived the inner one";

  // Unlike the target's, an unknown or changed jump key is an error rather than a verdict, naming
  // the relay port and the fingerprints.
  auto unknown = io.connect(via_jump({}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(),
            fmt::format("主机密钥校验失败: 跳板机 127.0.0.1:{} 的主机密钥尚未确认（指纹 {}），请先单独连接一次该跳板机完成确认",
                        relay.port, jump_fp));

  auto changed = io.connect(via_jump({{"127.0.0.1", "ssh-ed25519", relay.port, stale}}));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().display(),
            fmt::format("主机密钥校验失败: 跳板机 127.0.0.1:{} 的主机密钥已变更！\n记录指纹: {}\n当前指纹: {}\n"
                        "请先单独连接该跳板机并确认更新后再使用跳板",
                        relay.port, stale, jump_fp));

  // The target's own key is checked as usual, under the target's address.
  auto params = via_jump({{"127.0.0.1", "ssh-ed25519", relay.port, jump_fp}});
  // The target's own snapshot is empty while the jump is trusted, so connect succeeds with the
  // target's Unknown verdict.
  params.known_hosts = trusting({});
  auto target_unknown = io.connect(params);
  ASSERT_TRUE(target_unknown) << target_unknown.error().display();
  EXPECT_EQ(target_unknown->verdict, (HostKeyVerdict{HostKeyUnknown{target.fingerprint(), "ssh-ed25519"}}));

  target.stop();
  auto unreachable = io.connect(via_jump({{"127.0.0.1", "ssh-ed25519", relay.port, jump_fp}}));
  ASSERT_FALSE(unreachable);
  // With the target stopped, the jump host cannot forward. Only the prefix is fixed, and the relay
  // must still drain to zero afterwards.
  EXPECT_TRUE(unreachable.error().display().starts_with(
      fmt::format("连接错误: 跳板机 127.0.0.1 无法转发到 127.0.0.1:{} — ", target.port)))
      << unreachable.error().display();
  EXPECT_TRUE(eventually([&] { return relay.open() == 0; }));
}

// target ← middle ← outer: the outer hop is reached first (through a relay, to see its
// connection end with the target's), each hop's key is checked like a single jump host's.
TEST_F(SshRouteTest, AChainOfJumpHostsChecksEveryHop) {
  VORPEX_RIG_START(target, rig::Sshd::start());
  VORPEX_RIG_START(middle, rig::Sshd::start({.name = "middle"}));
  VORPEX_RIG_START(outer, rig::Sshd::start({.name = "outer"}));
  VORPEX_RIG_START(relay, rig::Relay::start(outer.host, outer.port));
  const KnownHostEntry target_key{"127.0.0.1", "ssh-ed25519", target.port, target.fingerprint()};
  const KnownHostEntry middle_key{"127.0.0.1", "ssh-ed25519", middle.port, middle.fingerprint()};
  const KnownHostEntry outer_key{"127.0.0.1", "ssh-ed25519", relay.port, outer.fingerprint()};

  // One snapshot is shared by all three hops, and each hop's entry is found by the port it is
  // dialled at; for the outer hop that is the relay's port.
  auto chain = [&](std::vector<KnownHostEntry> known) {
    const auto snapshot = trusting(std::move(known));
    auto outer_params = params_for(outer);
    outer_params.port = relay.port;
    outer_params.known_hosts = snapshot;
    auto middle_params = params_for(middle);
    middle_params.known_hosts = snapshot;
    middle_params.jump = std::make_shared<const ConnectParams>(std::move(outer_params));
    auto params = params_for(target);
    params.known_hosts = snapshot;
    params.jump = std::make_shared<const ConnectParams>(std::move(middle_params));
    return params;
  };

  {
    auto result = io.connect(chain({target_key, middle_key, outer_key}));
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_TRUE(result->connection);
    EXPECT_EQ(exec_output(io, result->connection, "echo two hops away"), "two hops away\n");
    EXPECT_EQ(relay.open(), 1);
  }
  EXPECT_TRUE(eventually([&] { return relay.open() == 0; })) << "the outer hop outlived the target's connection";

  struct Case {
    const char* name;
    std::vector<KnownHostEntry> known;
    std::string error;
  };
  // Each case drops one hop's entry, and the error names that hop by its dialled port: the relay's
  // for the outer hop, middle.port for the middle one.
  const Case cases[] = {
      {"outer hop unknown", {target_key, middle_key},
       fmt::format("主机密钥校验失败: 跳板机 127.0.0.1:{} 的主机密钥尚未确认（指纹 {}），请先单独连接一次该跳板机完成确认",
                   relay.port, outer.fingerprint())},
      {"middle hop unknown", {target_key, outer_key},
       fmt::format("主机密钥校验失败: 跳板机 127.0.0.1:{} 的主机密钥尚未确认（指纹 {}），请先单独连接一次该跳板机完成确认",
                   middle.port, middle.fingerprint())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = io.connect(chain(c.known));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), c.error);
  }
  EXPECT_TRUE(eventually([&] { return relay.open() == 0; }));
}

TEST_F(SshRouteTest, ThroughEachProxy) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  VORPEX_RIG_START(http, rig::HttpProxy::start());
  VORPEX_RIG_START(socks, rig::SocksProxy::start());
  VORPEX_RIG_START(open_socks, rig::SocksProxy::start({.authenticate = false}));
  struct Case {
    const char* name;
    ProxyConfig proxy;
  };
  // ProxyConfig fields go host, user, password, port, kind; the third case leaves user and
  // password empty.
  const Case cases[] = {
      {"HTTP CONNECT with Basic auth", {http.host, http.user, http.password, http.port, ProxyConfig::Kind::http}},
      {"SOCKS5 with user and password", {socks.host, socks.user, socks.password, socks.port, ProxyConfig::Kind::socks5}},
      {"SOCKS5 without credentials", {open_socks.host, {}, {}, open_socks.port, ProxyConfig::Kind::socks5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = params_for(sshd);
    params.proxy = c.proxy;
    auto result = io.connect(params);
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_TRUE(result->connection);
    EXPECT_EQ(exec_output(io, result->connection, "echo proxied"), "proxied\n");
  }

  auto params = params_for(sshd);
  // Only the password differs from the working SOCKS5 case, so the refusal comes from the proxy's
  // authentication and names both the proxy's and the target's addresses.
  params.proxy = ProxyConfig{socks.host, socks.user, std::string("wrong"), socks.port, ProxyConfig::Kind::socks5};
  auto refused = io.connect(params);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), fmt::format("连接错误: 经代理 {}:{} 连接 127.0.0.1:{} 失败 — SOCKS5 认证失败",
                                                   socks.host, socks.port, sshd.port));
}

TEST_F(SshRouteTest, TimeoutEndsTheWholeAttempt) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  VORPEX_RIG_START(relay, rig::Relay::start(sshd.host, sshd.port));
  // A first attempt sets up what the process keeps for good (the resolver's thread).
  ASSERT_TRUE(io.connect(params_for(sshd)));
  std::this_thread::sleep_for(200ms);
  const auto descriptors = open_descriptors();
  relay.blackhole();

  auto direct = params_for(sshd);
  direct.port = relay.port;
  direct.connect_timeout = 2;
  // The silent server sits behind a jump host in the second case.
  auto jumped = params_for(sshd);
  jumped.connect_timeout = 2;
  // In jumped, the jump is the silent relay and the target is sshd's real port, so the timeout
  // must also cover time spent waiting on the jump host.
  jumped.jump = std::make_shared<const ConnectParams>(direct);
  for (const auto& params : {direct, jumped}) {
    const auto start = std::chrono::steady_clock::now();
    auto result = io.connect(params);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "连接错误: 连接超时（2 秒内未完成握手）");
    // A duration from 2 s to under 3 s shows the attempt ends at its deadline and not later.
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 3s);
  }
  // The relay runs in this process and keeps its sockets while silent; moving bytes again
  // lets it see that our side has closed.
  relay.resume();
  EXPECT_TRUE(eventually([&] { return relay.open() == 0; }));
  // The descriptor count returning to the baseline shows neither attempt left a socket or any
  // other descriptor open.
  EXPECT_TRUE(eventually([&] { return open_descriptors() == descriptors; }))
      << open_descriptors() << " descriptors open, " << descriptors << " before";
}

}  // namespace
}  // namespace vorpex::ssh::test
