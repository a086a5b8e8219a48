// Resolving saved hosts into connection parameters against a real store and vault: the
// secrets, the key file, the proxy rules, the jump host and the timeout setting.
#include "session/connect_params.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/settings.hpp"
#include "unit/store/host_store_fixture.hpp"

namespace vorpex::session {
namespace {

using ssh::ConnectParams;
using ssh::KnownHostEntry;
using ssh::ProxyConfig;

// The table fixes the parse: a missing or empty value, trailing text ("12s"), a minus sign, a
// leading space or a figure past 64 bits all fall back to 15, while a leading plus is accepted.
// Results are clamped to 5..120, so "3" gives 5 and "500" gives 120.
TEST(ConnectTimeoutSetting, ParsesAndClamps) {
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 15}, {"30", 30}, {"+7", 7}, {"3", 5}, {"500", 120}, {"", 15}, {"12s", 15},
      {"-5", 15},         {" 9", 15}, {"18446744073709551616", 15},
  };
  for (const auto& [setting, expected] : cases) {
    EXPECT_EQ(parse_connect_timeout(setting), expected) << setting.value_or("(missing)");
  }
}

// Helpers over the fixture's db_, vault_ and dir_. Each unwraps its store call with value(), so
// the tests assume those calls succeed and only check what the connection builders return.
class ConnectParamsTest : public testing::HostStoreTest {
 protected:
  // Every secret, including key passphrases and proxy passwords, is stored under the "password"
  // kind. The returned id is what a row's secrets fields point at.
  std::int64_t secret(std::string_view value) {
    return vault_.store_secret("password", value, "test").value();
  }
  std::int64_t insert(store::HostRow row) {
    return with_db([&](store::Database& db) { return store::insert_host(db, row); }).value();
  }
  // Reads the host back from the store, so build sees the row as saved rather than the HostRow
  // that was written. The second value() assumes the id exists.
  store::Host host(std::int64_t id) {
    return with_db([&](store::Database& db) { return store::get_host(db, id); }).value().value();
  }
  // Goes straight from one stored host to parameters, with an empty braced argument and a fixed
  // 15. The timeout setting, jump host and known hosts are exercised through load_connect_params
  // further down.
  Result<ConnectParams> build(std::int64_t id) { return build_connect_params(db_, vault_, host(id), {}, 15); }

  // An unencrypted ed25519 key in OpenSSH format, written by libssh.
  std::string write_key(const std::string& name, const char* passphrase = nullptr) {
    ssh_key key = nullptr;
    EXPECT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
    const auto path = (dir_ / name).string();
    // With a passphrase, libssh encrypts the exported key, which is how the encrypted case below
    // gets its file. With nullptr the file stays plain.
    EXPECT_EQ(ssh_pki_export_privkey_file(key, passphrase, nullptr, nullptr, path.c_str()), SSH_OK);
    ssh_key_free(key);
    return path;
  }

  // All rows share one address and user. The static counter makes each alias distinct (h1, h2, …),
  // and it keeps counting across tests in the same process.
  static store::HostRow row(std::string auth_type) {
    store::HostRow r;
    r.alias = "h" + std::to_string(++counter_);
    r.address = "example:2222";
    r.username = "deploy";
    r.auth_type = std::move(auth_type);
    return r;
  }
  static inline int counter_ = 0;
};

TEST_F(ConnectParamsTest, SecretsAndAuthenticationFlags) {
  auto r = row("password");
  r.secrets.password_id = secret("pw-1");
  auto p = build(insert(r));
  ASSERT_TRUE(p) << p.error().display();
  // The address comes through as stored, ":2222" included, while port stays at its value of 22.
  EXPECT_EQ(p->address, "example:2222");
  EXPECT_EQ(p->port, 22);
  EXPECT_EQ(p->username, "deploy");
  EXPECT_EQ(p->password, "pw-1");
  EXPECT_TRUE(p->password_kind);
  EXPECT_FALSE(p->agent);
  EXPECT_FALSE(p->private_key);
  EXPECT_FALSE(p->proxy);
  EXPECT_FALSE(p->jump);

  // Type "agent" sets agent and leaves password and password_kind empty, even though the fixture
  // builds it the same way as a password row.
  auto agent = row("agent");
  p = build(insert(agent));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->agent);
  EXPECT_FALSE(p->password_kind);
  EXPECT_FALSE(p->password);
}

TEST_F(ConnectParamsTest, KeyFilesAreDecodedForTypeKeyOnly) {
  auto plain = row("key");
  plain.key_path = write_key("id_plain");
  auto p = build(insert(plain));
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_TRUE(p->private_key);
  EXPECT_EQ(p->key_path, plain.key_path);

  auto encrypted = row("key");
  encrypted.key_path = write_key("id_encrypted", "open sesame");
  encrypted.secrets.key_pass_id = secret("open sesame");
  p = build(insert(encrypted));
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_TRUE(p->private_key);
  EXPECT_EQ(p->key_passphrase, "open sesame");

  auto without_passphrase = row("key");
  without_passphrase.key_path = encrypted.key_path;
  p = build(insert(without_passphrase));
  // A key encrypted with a passphrase but with no key_pass_id fails while loading, not later at
  // connect time. The display text is pinned exactly.
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "认证失败: 加载私钥失败: 私钥已加密，但没有保存私钥密码");

  auto missing = row("key");
  missing.key_path = (dir_ / "nothing-here").string();
  p = build(insert(missing));
  ASSERT_FALSE(p);
  // A key path that names no file is reported as an authentication error rather than a parameter
  // error.
  EXPECT_EQ(p.error().kind, AppError::Kind::authentication);

  // An empty key path means no key: the password authenticates, without the follow-up.
  auto empty_path = row("key");
  empty_path.key_path = "";
  empty_path.secrets.password_id = secret("pw-2");
  p = build(insert(empty_path));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->private_key);
  EXPECT_EQ(p->password, "pw-2");
  EXPECT_FALSE(p->password_kind);

  // Another type never reads the file.
  auto password = row("password");
  password.key_path = missing.key_path;
  EXPECT_TRUE(build(insert(password)));
}

TEST_F(ConnectParamsTest, ProxyRules) {
  struct Case {
    const char* name;
    std::string type;
    std::string host;
    std::int64_t port;
    std::string user;
    bool with_password;
    std::optional<ProxyConfig::Kind> kind;
  };
  // The cases pin the rules. The type must be exactly "http" or "socks5", so "SOCKS5" and "none"
  // give no proxy, as do a blank host and port 0. The host is trimmed, an empty username becomes
  // nullopt, and a password appears only when a secret is linked.
  const Case cases[] = {
      {"http with credentials", "http", "  proxy.lan ", 3128, "alice", true, ProxyConfig::Kind::http},
      {"socks5 without a user", "socks5", "proxy.lan", 1080, "", false, ProxyConfig::Kind::socks5},
      {"type compared exactly", "SOCKS5", "proxy.lan", 1080, "", false, std::nullopt},
      {"none", "none", "proxy.lan", 1080, "", false, std::nullopt},
      {"blank host", "http", "   ", 3128, "", false, std::nullopt},
      {"port 0", "http", "proxy.lan", 0, "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = row("agent");
    r.proxy_type = c.type;
    r.proxy_host = c.host;
    r.proxy_port = c.port;
    r.proxy_username = c.user;
    if (c.with_password) r.secrets.proxy_password_id = secret("proxy-pw");
    auto p = build(insert(r));
    ASSERT_TRUE(p) << p.error().display();
    // Checking presence first lets the no-proxy cases stop at the continue, before any
    // dereference.
    ASSERT_EQ(p->proxy.has_value(), c.kind.has_value());
    if (!c.kind) continue;
    EXPECT_EQ(p->proxy->kind, *c.kind);
    EXPECT_EQ(p->proxy->host, "proxy.lan");
    EXPECT_EQ(p->proxy->port, c.port);
    EXPECT_EQ(p->proxy->username, c.user.empty() ? std::nullopt : std::optional(c.user));
    EXPECT_EQ(p->proxy->password, c.with_password ? std::optional<std::string>("proxy-pw") : std::nullopt);
  }
}

TEST_F(ConnectParamsTest, LoadingAHostBringsItsJumpHostSnapshotAndTimeout) {
  auto jump = row("password");
  jump.secrets.password_id = secret("jump-pw");
  const auto jump_id = insert(jump);
  auto target = row("agent");
  target.jump_host_id = jump_id;
  const auto target_id = insert(target);
  // The key is trusted under "example:2222" with port 22. The entry read back has host "example"
  // and port 2222, so the port inside the address wins.
  ok(with_db([](store::Database& db) { return store::trust_host_key(db, "example:2222", 22, "ssh-ed25519", "SHA256:x"); }));
  // 40 lies inside the 5..120 clamp, so it comes back unchanged on both the target and its jump
  // host.
  ok(with_db([](store::Database& db) { return store::set_setting(db, "conn.timeoutSec", "40"); }));

  auto p = load_connect_params(db_, vault_, target_id);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->connect_timeout, 40u);
  ASSERT_TRUE(p->known_hosts);
  ASSERT_EQ(p->known_hosts->size(), 1u);
  EXPECT_EQ(p->known_hosts->front(), (KnownHostEntry{"example", "ssh-ed25519", 2222, "SHA256:x"}));
  ASSERT_TRUE(p->jump);
  EXPECT_EQ(p->jump->password, "jump-pw");
  EXPECT_FALSE(p->jump->jump);
  EXPECT_EQ(p->jump->known_hosts, p->known_hosts);
  EXPECT_EQ(p->jump->connect_timeout, 40u);

  // 9999 is an id no insert produced, so the load reports not-found with the id in the text.
  auto missing = load_connect_params(db_, vault_, 9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "未找到: 主机 9999 不存在");
}

TEST_F(ConnectParamsTest, AChainIsFollowedToItsEndAndACycleIsRefusedBeforeConnecting) {
  // hosts[0] → hosts[1] → hosts[2] → hosts[3]; each with its own password.
  std::vector<std::int64_t> hosts;
  std::vector<std::string> aliases;
  for (int i = 0; i < 4; ++i) {
    auto r = row("password");
    r.secrets.password_id = secret(fmt::format("pw-{}", i));
    aliases.push_back(r.alias);
    hosts.push_back(insert(r));
  }
  // Passing nullopt for to clears a host's jump host. The lambda writes through
  // store::set_jump_host, so each call replaces the previous link.
  auto link = [&](std::size_t from, std::optional<std::size_t> to) {
    const std::optional<std::int64_t> target = to ? std::optional(hosts[*to]) : std::nullopt;
    ok(with_db([&](store::Database& db) { return store::set_jump_host(db, hosts[from], target); }));
  };
  link(0, 1);
  link(1, 2);
  link(2, 3);
  auto p = load_connect_params(db_, vault_, hosts[0]);
  ASSERT_TRUE(p) << p.error().display();
  // Walks the chain through jump.get(): hop i must carry "pw-i". After four hops the pointer must
  // be null, proving the chain stops at hosts[3].
  const ConnectParams* hop = &*p;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(hop) << i;
    EXPECT_EQ(hop->password, fmt::format("pw-{}", i));
    hop = hop->jump.get();
  }
  EXPECT_FALSE(hop);

  struct Case {
    const char* name;
    std::size_t from;
    std::size_t to;
    std::vector<std::size_t> path;  // the cycle as the text names it
  };
  // Each case relinks hosts[3] over the previous case's link, so exactly one cycle exists at a
  // time. The path runs from hosts[0] to the first repeated host; for example, 3→1 names
  // h0→h1→h2→h3→h1 in the fixture's aliases.
  const Case cases[] = {
      {"back to the start", 3, 0, {0, 1, 2, 3, 0}},
      {"back to the middle", 3, 1, {0, 1, 2, 3, 1}},
      {"a host that is its own jump host", 3, 3, {0, 1, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link(c.from, c.to);
    auto refused = load_connect_params(db_, vault_, hosts[0]);
    ASSERT_FALSE(refused);
    std::vector<std::string> names;
    for (auto i : c.path) names.push_back(aliases[i]);
    // The cycle is refused as a parameter error while loading, with the aliases joined by " → ".
    EXPECT_EQ(refused.error().display(), fmt::format("参数错误: 跳板链存在循环：{}", fmt::join(names, " → ")));
  }
}

}  // namespace
}  // namespace vorpex::session
