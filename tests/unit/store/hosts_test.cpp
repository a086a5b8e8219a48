// Host catalogue against a real SQLite file and a real vault: validation, secrets,
// searching, recent hosts, duplicating, ordering and deletion.
#include "store/hosts.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/forward_rules.hpp"
#include "store/groups.hpp"
#include "store/host_listing.hpp"
#include "unit/store/host_store_fixture.hpp"

namespace vorpex::store {
namespace {

// A minimal valid input: password auth needs no key path, and proxy and encoding stay at their
// defaults. Each case then changes only the field it is about.
HostInput input(std::string alias, std::string address = "10.0.0.1") {
  HostInput in;
  in.alias = std::move(alias);
  in.address = std::move(address);
  in.username = "root";
  in.auth_type = "password";
  return in;
}

// Aliases in the order the listing returned the hosts.
std::vector<std::string> aliases(const std::vector<Host>& hosts) {
  std::vector<std::string> out;
  for (const auto& h : hosts) out.push_back(h.alias);
  return out;
}

// Helpers around the catalogue calls. save goes through save_host with the locked database and
// vault, the way a command does. The other helpers read under the database lock.
class HostsTest : public testing::HostStoreTest {
 protected:
  // With no id the host is inserted, and with an id that host is updated. A failure is recorded
  // and then returns 0.
  std::int64_t save(const HostInput& in, std::optional<std::int64_t> id = std::nullopt) {
    auto r = save_host(db_, vault_, in, id);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return r.value_or(0);
  }
  // get_host returns an optional inside a result, so both the call and the presence of the host
  // are checked.
  Host get(std::int64_t id) {
    auto h = with_db([&](Database& db) { return get_host(db, id); });
    EXPECT_TRUE(h && *h) << "host " << id;
    return h && *h ? **h : Host{};
  }
  // The tag is created or found by name with one fixed colour, and its id is returned.
  std::int64_t tag(std::string name) {
    return with_db([&](Database& db) { return upsert_tag(db, name, "#123456"); }).value().id;
  }
  std::vector<std::string> listed(std::string_view search) {
    return aliases(with_db([&](Database& db) { return list_hosts(db, search); }).value());
  }
  // The vault ids kept on the row, which the Host record itself does not carry.
  HostSecretIds secrets_of(std::int64_t id) {
    return with_db([&](Database& db) { return host_secret_ids(db, id); }).value().value();
  }
  // Decrypts through the vault. value() throws when the id is absent.
  std::string secret(std::optional<std::int64_t> id) { return vault_.read_secret(id.value()).value(); }
};

// The first failing check is the one reported, in the order the pairs show: alias before address,
// auth before proxy, proxy before encoding. Auth type is compared exactly, with no trimming or
// case folding. Proxy type and encoding are trimmed and lower-cased first, so their messages show
// the normalised value. Every case sets a password, so zero vault rows proves the checks run
// before any write.
TEST_F(HostsTest, InvalidInputIsRefusedInOrderAndWritesNothing) {
  struct Case {
    std::string name;
    std::function<void(HostInput&)> change;
    std::string error;
  };
  const std::vector<Case> cases{
      {"blank alias", [](HostInput& in) { in.alias = " \t "; }, "参数错误: 别名不能为空"},
      {"blank address", [](HostInput& in) { in.address = "  "; }, "参数错误: 地址不能为空"},
      {"alias before address", [](HostInput& in) { in.alias = ""; in.address = ""; }, "参数错误: 别名不能为空"},
      {"auth type is case-sensitive", [](HostInput& in) { in.auth_type = "Password"; },
       "参数错误: 未知认证方式: Password"},
      {"auth type is not trimmed", [](HostInput& in) { in.auth_type = " agent"; }, "参数错误: 未知认证方式:  agent"},
      {"key auth without key path", [](HostInput& in) { in.auth_type = "key"; }, "参数错误: 私钥认证必须指定私钥文件"},
      {"unknown proxy type, normalised", [](HostInput& in) { in.proxy_type = " Socks4 "; },
       "参数错误: 未知代理类型: socks4"},
      {"auth before proxy", [](HostInput& in) { in.auth_type = "x"; in.proxy_type = "socks4"; },
       "参数错误: 未知认证方式: x"},
      {"proxy without host", [](HostInput& in) { in.proxy_type = "http"; in.proxy_host = "  "; in.proxy_port = 3128; },
       "参数错误: 使用代理时必须填写代理地址与端口"},
      {"proxy without port", [](HostInput& in) { in.proxy_type = "http"; in.proxy_host = "p"; },
       "参数错误: 使用代理时必须填写代理地址与端口"},
      {"proxy with port 0", [](HostInput& in) { in.proxy_type = "socks5"; in.proxy_host = "p"; in.proxy_port = 0; },
       "参数错误: 使用代理时必须填写代理地址与端口"},
      {"unknown encoding, normalised", [](HostInput& in) { in.encoding = " Latin1 "; }, "参数错误: 未知字符集: latin1"},
      {"proxy before encoding", [](HostInput& in) { in.proxy_type = "ftp"; in.encoding = "latin1"; },
       "参数错误: 未知代理类型: ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostInput in = input("web");
    in.password = "secret";
    c.change(in);
    auto r = save_host(db_, vault_, in, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM hosts"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM vault_secrets"), 0);
}

// Trace: alias, address, proxy host, proxy user and term are trimmed, while username and startup
// command are kept as given. Proxy type and encoding are lower-cased. A jump id of 0 becomes no
// jump host. Port defaults to 22. sort_order starts at 0, and created_at is set.
TEST_F(HostsTest, InputIsNormalisedBeforeStoring) {
  HostInput in = input("  web 1  ", "  example.com ");
  in.username = " admin ";
  in.proxy_type = " SOCKS5 ";
  in.proxy_host = " proxy.lan ";
  in.proxy_port = 1080;
  in.proxy_username = " pu ";
  in.encoding = " GBK ";
  in.term = " xterm-256color ";
  in.startup_command = " cd /srv ";
  in.jump_host_id = 0;
  const Host h = get(save(in));
  EXPECT_EQ(h.alias, "web 1");
  EXPECT_EQ(h.address, "example.com");
  EXPECT_EQ(h.username, " admin ");
  EXPECT_EQ(h.port, 22);
  EXPECT_EQ(h.proxy_type, "socks5");
  EXPECT_EQ(h.proxy_host, "proxy.lan");
  EXPECT_EQ(h.proxy_port, 1080);
  EXPECT_EQ(h.proxy_username, "pu");
  EXPECT_EQ(h.encoding, "gbk");
  EXPECT_EQ(h.term, "xterm-256color");
  EXPECT_EQ(h.startup_command, " cd /srv ");
  EXPECT_EQ(h.jump_host_id, std::nullopt);
  EXPECT_EQ(h.sort_order, 0);
  EXPECT_EQ(h.last_used_at, std::nullopt);
  EXPECT_GT(h.created_at, 0);

  // A blank proxy type becomes "none" with port 0, an empty encoding becomes utf-8, and a negative
  // jump id is dropped like 0. An explicit port is kept.
  HostInput plain = input("plain");
  plain.proxy_type = "  ";
  plain.encoding = "";
  plain.jump_host_id = -4;
  plain.port = 2222;
  const Host p = get(save(plain));
  EXPECT_EQ(p.proxy_type, "none");
  EXPECT_EQ(p.proxy_port, 0);
  EXPECT_EQ(p.encoding, "utf-8");
  EXPECT_EQ(p.jump_host_id, std::nullopt);
  EXPECT_EQ(p.port, 2222);
}

// Pointing a host at itself is refused on update, and the stored jump host stays the bastion.
TEST_F(HostsTest, HostCannotBeItsOwnJumpHost) {
  const auto bastion = save(input("bastion"));
  HostInput in = input("inner");
  in.jump_host_id = bastion;
  const auto inner = save(in);
  EXPECT_EQ(get(inner).jump_host_id, bastion);

  in.jump_host_id = inner;
  auto r = save_host(db_, vault_, in, inner);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "参数错误: 跳板机不能是主机自身");
  EXPECT_EQ(get(inner).jump_host_id, bastion);
}

// Password and passphrase are stored with their kinds and labelled with the trimmed alias "db".
// The proxy password is also of kind password, with the label extended by a suffix. No key is
// stored, so key_id stays empty.
TEST_F(HostsTest, SecretsGoToTheVaultWithTheirKindsAndLabels) {
  HostInput in = input(" db ");
  in.password = "pw-1";
  in.key_passphrase = "kp-1";
  in.proxy_password = "px-1";
  in.proxy_type = "http";
  in.proxy_host = "proxy";
  in.proxy_port = 3128;
  const auto id = save(in);
  const auto ids = secrets_of(id);
  EXPECT_EQ(secret(ids.password_id), "pw-1");
  EXPECT_EQ(secret(ids.key_pass_id), "kp-1");
  EXPECT_EQ(secret(ids.proxy_password_id), "px-1");
  EXPECT_EQ(ids.key_id, std::nullopt);
  EXPECT_EQ(scalar("SELECT count(*) FROM vault_secrets WHERE kind = 'password' AND label = 'db'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM vault_secrets WHERE kind = 'passphrase' AND label = 'db'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM vault_secrets WHERE kind = 'password' AND label = 'db 代理'"), 1);

  // Nothing a command returns carries a secret or a vault id.
  const auto text = json::serialize(json::value_from(get(id)));
  // The "_id\"" check covers every key ending in _id, such as password_id, so vault references
  // never appear in the record.
  for (const char* leak : {"pw-1", "kp-1", "px-1", "_id\""})
    EXPECT_EQ(text.find(leak), std::string::npos) << leak;
}

// An absent or empty password keeps the host's vault id. A new value writes a new vault row and
// points the host at it, leaving the old row in place. The passphrase, sent as absent, keeps its
// id in every case.
TEST_F(HostsTest, UpdatingKeepsOrReplacesEachSecret) {
  struct Case {
    std::string name;
    std::optional<std::string> password;
    bool replaced;
  };
  const std::vector<Case> cases{{"absent keeps", std::nullopt, false}, {"empty keeps", "", false},
                                {"new value replaces", "pw-2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostInput in = input("web-" + c.name);
    in.password = "pw-1";
    in.key_passphrase = "kp-1";
    const auto id = save(in);
    const auto before = secrets_of(id);

    in.password = c.password;
    in.key_passphrase = std::nullopt;
    in.note = "edited";
    EXPECT_EQ(save(in, id), id);
    const auto after = secrets_of(id);
    EXPECT_EQ(after.key_pass_id, before.key_pass_id);
    EXPECT_EQ(get(id).note, "edited");
    if (c.replaced) {
      EXPECT_NE(after.password_id, before.password_id);
      EXPECT_EQ(secret(after.password_id), "pw-2");
      EXPECT_EQ(secret(before.password_id), "pw-1");  // the old row stays
    } else {
      EXPECT_EQ(after.password_id, before.password_id);
    }
  }
}

// The UPDATE has no WHERE clause, so it sets the single host. Saving afterwards changes the alias
// but leaves sort_order, created_at and last_used_at as they were.
TEST_F(HostsTest, UpdateKeepsPlaceCreationAndLastUse) {
  const auto id = save(input("web"));
  ok(with_db([&](Database& db) {
    return db.exec("UPDATE hosts SET sort_order = 7, created_at = 100, last_used_at = 200");
  }));
  save(input("web2"), id);
  const Host h = get(id);
  EXPECT_EQ(h.alias, "web2");
  EXPECT_EQ(h.sort_order, 7);
  EXPECT_EQ(h.created_at, 100);
  EXPECT_EQ(h.last_used_at, 200);
}

// Secrets are stored before the host row. With the key lock broken, the save fails with the lock's
// message, and no host row exists.
TEST_F(HostsTest, SecretFailureWritesNoHost) {
  break_lock(key_);
  HostInput in = input("web");
  in.password = "pw";
  auto r = save_host(db_, vault_, in, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "内部错误: 保险库锁被占用");
  EXPECT_EQ(scalar("SELECT count(*) FROM hosts"), 0);
}

// A broken database lock fails the save with that lock's message.
TEST_F(HostsTest, BrokenDatabaseLockFailsTheSave) {
  break_lock(db_);
  auto r = save_host(db_, vault_, input("web"), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "内部错误: 数据库锁被占用");
}

// The repeated prod id is stored once, and tags are returned sorted by name, so db comes before
// prod. Saving again replaces the whole set.
TEST_F(HostsTest, TagSetIsReplacedOnSaveAndListedByName) {
  const auto prod = tag("prod");
  const auto db = tag("db");
  HostInput in = input("web");
  in.tag_ids = {prod, db, prod};
  const auto id = save(in);
  EXPECT_EQ(get(id).tags, (std::vector<Tag>{{db, "db", "#123456"}, {prod, "prod", "#123456"}}));

  in.tag_ids = {prod};
  save(in, id);
  EXPECT_EQ(get(id).tags, (std::vector<Tag>{{prod, "prod", "#123456"}}));

  // An unknown tag fails the tag step only: the row update stays, the old set too.
  in.alias = "renamed";
  // Tag 999 does not exist. The row update commits, the tag replacement fails on the foreign key,
  // and the previous set stays as it was.
  in.tag_ids = {db, 999};
  auto r = save_host(db_, vault_, in, id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "数据库错误: FOREIGN KEY constraint failed");
  EXPECT_EQ(get(id).alias, "renamed");
  EXPECT_EQ(get(id).tags, (std::vector<Tag>{{prod, "prod", "#123456"}}));
}

// A short listing looks tags up host by host, a long one reads every link at once: both
// must give each host exactly its own tags, by name, whatever the filter.
TEST_F(HostsTest, ListedHostsCarryTheirOwnTagsShortOrLong) {
  // Host i gets both tags when i % 3 == 0, prod alone when i % 3 == 1, and none otherwise. Aliases
  // are h00 to h39, so stoi on the text after "h" recovers i.
  const auto prod = tag("prod");
  const auto db = tag("db");
  for (const int hosts : {3, 40}) {
    SCOPED_TRACE(fmt::format("{} hosts", hosts));
    ok(with_db([](Database& d) { return d.prepare("DELETE FROM hosts").value().run(); }));
    for (int i = 0; i < hosts; ++i) {
      HostInput in = input(fmt::format("h{:02}", i));
      if (i % 3 == 0) in.tag_ids = {prod, db};
      if (i % 3 == 1) in.tag_ids = {prod};
      save(in);
    }
    // Under "tag:db", only hosts with i % 3 == 0 are listed, and each still carries both of its
    // tags, not just the one filtered on.
    for (const std::string search : {"", "tag:db"}) {
      const auto list = with_db([&](Database& d) { return list_hosts(d, search); }).value();
      for (const auto& h : list) {
        const int i = std::stoi(h.alias.substr(1));
        std::vector<Tag> expected;
        if (i % 3 == 0) expected = {{db, "db", "#123456"}, {prod, "prod", "#123456"}};
        if (i % 3 == 1) expected = {{prod, "prod", "#123456"}};
        EXPECT_EQ(h.tags, expected) << h.alias << " in \"" << search << "\"";
      }
    }
  }
}

// Each host is given an explicit sort_order after saving. The all list shows the order: sort_order
// first, then alias compared byte by byte. So among the hosts at order 0, "Web-50%" with its
// capital W comes before mail and zeta.
TEST_F(HostsTest, ListingFiltersByTagOrLikePattern) {
  const auto prod = tag("prod");
  tag("Prod ");  // trimmed to "Prod": a different tag name, carried by nobody
  auto add = [&](std::string alias, std::string address, std::string user, std::vector<std::int64_t> tags,
                 std::int64_t order) {
    HostInput in = input(std::move(alias), std::move(address));
    in.username = std::move(user);
    in.tag_ids = std::move(tags);
    const auto id = save(in);
    ok(with_db([&](Database& db) {
      auto st = db.prepare("UPDATE hosts SET sort_order = ?2 WHERE id = ?1").value();
      return st.bind(1, id).bind(2, order).run();
    }));
  };
  add("zeta", "10.0.0.9", "root", {prod}, 0);
  add("alpha", "10.0.0.1", "root", {prod}, 1);
  add("Web-50%", "web.example", "deploy", {}, 0);
  add("web-500", "10.0.5.0", "root", {}, 2);
  add("mail", "mx.example", "a_b", {prod}, 0);

  const std::vector<std::string> all{"Web-50%", "mail", "zeta", "alpha", "web-500"};
  struct Case {
    std::string search;
    std::vector<std::string> expected;
  };
  // Trace: "tag:" with an empty or unknown name does not filter. Text searches alias, address and
  // username with LIKE, ignoring case for ASCII, and the user's % and _ stay wildcards. "50%"
  // matches web-500, and "_" matches every host. "10.0.0." misses web-500's 10.0.5.0. The SQL text
  // is treated purely as a search value.
  const std::vector<Case> cases{
      {"", all},
      {"   ", all},
      {"tag:prod", {"mail", "zeta", "alpha"}},
      {"  tag:  prod ", {"mail", "zeta", "alpha"}},
      {"tag:", all},
      {"tag:   ", all},
      {"tag:nosuch", all},
      {"tag:PROD", all},  // tag names match exactly
      {"tag:Prod", {}},   // an existing tag that no host carries
      {"TAG:prod", {}},   // not the tag form: plain text that nothing contains
      {"50%", {"Web-50%", "web-500"}},  // the user's own % is a wildcard
      {"%", all},
      {"_", all},
      {"b-5_0", {"web-500"}},
      {"WEB", {"Web-50%", "web-500"}},
      {"example", {"Web-50%", "mail"}},
      {"deploy", {"Web-50%"}},
      {"10.0.0.", {"zeta", "alpha"}},
      {"'; DROP TABLE hosts; --", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("search: " + c.search);
    EXPECT_EQ(listed(c.search), c.expected);
  }

  // A tag and a text filter apply together. The text is trimmed and matched regardless of case, so
  // only zeta is left.
  auto both = with_db([&](Database& db) { return search_hosts(db, HostFilter{prod, " ZE "}); });
  EXPECT_EQ(aliases(both.value()), (std::vector<std::string>{"zeta"}));
}

// Hosts h00 to h34 get last_used_at from 1000 to 1034. Trace: no limit gives 6, a zero or negative
// limit gives 1, and anything above 30 gives 30. The never-used host is never listed, and h34
// always comes first.
TEST_F(HostsTest, RecentHostsAreClampedAndNewestFirst) {
  for (int i = 0; i < 35; ++i) {
    const auto id = save(input(fmt::format("h{:02}", i)));
    ok(with_db([&](Database& db) {
      auto st = db.prepare("UPDATE hosts SET last_used_at = ?2 WHERE id = ?1").value();
      return st.bind(1, id).bind(2, std::int64_t{1000 + i}).run();
    }));
  }
  save(input("never used"));

  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t expected;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 6}, {0, 1}, {-3, 1}, {1, 1}, {12, 12}, {30, 30}, {100, 30}}) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "null");
    auto hosts = with_db([&](Database& db) { return list_recent_hosts(db, c.limit); }).value();
    ASSERT_EQ(hosts.size(), c.expected);
    EXPECT_EQ(hosts.front().alias, "h34");
    EXPECT_TRUE(std::ranges::is_sorted(hosts, std::greater<>{}, [](const Host& h) { return *h.last_used_at; }));
  }
}

// No host is recent until one is marked used. The stamp is the current time, so it is at least
// created_at.
TEST_F(HostsTest, MarkingUsedStampsNow) {
  const auto id = save(input("web"));
  EXPECT_TRUE(with_db([&](Database& db) { return list_recent_hosts(db, std::nullopt); }).value().empty());
  ok(with_db([&](Database& db) { return mark_host_used(db, id); }));
  EXPECT_GE(get(id).last_used_at.value(), get(id).created_at);
  EXPECT_EQ(aliases(with_db([&](Database& db) { return list_recent_hosts(db, 5); }).value()),
            (std::vector<std::string>{"web"}));
}

// Trace: reorder gives api 0, web 1 and zz 2 in the group. The copies take the first free name:
// "web 副本", then "(2)", then "(3)". The outside alias only starts with "(2)", so it does not block
// that name. Each copy is placed right after its source, so the newest copy sits nearest to web.
// The outside host, which has no group, keeps order 0.
TEST_F(HostsTest, DuplicatesTakeFreeNamesAndSitRightAfterTheSource) {
  const auto group = with_db([&](Database& db) { return create_group(db, "g", std::nullopt); }).value();
  const auto prod = tag("prod");
  std::vector<std::int64_t> in_group;
  for (const char* alias : {"api", "web", "zz"}) {
    HostInput in = input(alias);
    in.group_id = group;
    in.password = "pw";
    in.tag_ids = {prod};
    in_group.push_back(save(in));
  }
  const auto outside = save(input("web 副本 (2) elsewhere"));
  ok(with_db([&](Database& db) { return reorder_hosts(db, group, in_group); }));
  ok(with_db([&](Database& db) { return mark_host_used(db, in_group[1]); }));
  const auto source_secrets = secrets_of(in_group[1]);

  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto copy = with_db([&](Database& db) { return duplicate_host(db, in_group[1]); }).value();
    names.push_back(copy.alias);
    EXPECT_EQ(copy.group_id, group);
    EXPECT_EQ(copy.tags, get(in_group[1]).tags);
    EXPECT_EQ(copy.last_used_at, std::nullopt);
    // Copies point at the source's vault rows, so there are still 3 secrets, one per saved host.
    // Group and tags are copied, but last use is not.
    EXPECT_EQ(secrets_of(copy.id), source_secrets);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"web 副本", "web 副本 (2)", "web 副本 (3)"}));
  EXPECT_EQ(listed(""), (std::vector<std::string>{"api", "web 副本 (2) elsewhere", "web", "web 副本 (3)",
                                                  "web 副本 (2)", "web 副本", "zz"}));
  EXPECT_EQ(get(outside).sort_order, 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM vault_secrets"), 3);  // shared, not re-encrypted

  // Duplicating a host id that does not exist gives a not-found error.
  auto missing = with_db([&](Database& db) { return duplicate_host(db, 999); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "未找到: 主机 999 不存在");
}

// Listed ids move into the group and take their positions as sort_order. b is not listed and stays
// at 0, so the listing is b, c, a.
TEST_F(HostsTest, ReorderMovesHostsIntoTheGroupAtomically) {
  const auto group = with_db([&](Database& db) { return create_group(db, "g", std::nullopt); }).value();
  const auto a = save(input("a"));
  const auto b = save(input("b"));
  const auto c = save(input("c"));
  ok(with_db([&](Database& db) { return reorder_hosts(db, group, {c, a}); }));
  EXPECT_EQ(get(c).group_id, group);
  EXPECT_EQ(get(c).sort_order, 0);
  EXPECT_EQ(get(a).sort_order, 1);
  EXPECT_EQ(listed(""), (std::vector<std::string>{"b", "c", "a"}));

  // A failing id rolls the whole reorder back.
  auto r = with_db([&](Database& db) { return reorder_hosts(db, 999, {b}); });
  EXPECT_FALSE(r.has_value());
  r = with_db([&](Database& db) { return reorder_hosts(db, std::nullopt, {b, a}); });
  EXPECT_TRUE(r.has_value());
  // The trigger refuses the update of c. The reorder updates a first and then fails on c, but a
  // keeps its earlier group and order, so the whole reorder rolls back together.
  const auto trigger = fmt::format(
      "CREATE TRIGGER refuse BEFORE UPDATE ON hosts WHEN NEW.id = {} BEGIN SELECT RAISE(ABORT, 'no'); END", c);
  ok(with_db([&](Database& db) { return db.exec(trigger); }));
  r = with_db([&](Database& db) { return reorder_hosts(db, group, {a, c}); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "数据库错误: no");
  EXPECT_EQ(get(a).group_id, std::nullopt);
  EXPECT_EQ(get(a).sort_order, 1);
}

// Deleting the bastion clears the inner host's jump reference and removes the bastion's tag links
// and forwards. Its vault secret stays. A second delete of the same id still succeeds.
TEST_F(HostsTest, DeletingAHostTakesItsDependentsButNotItsSecrets) {
  const auto prod = tag("prod");
  HostInput in = input("bastion");
  in.password = "pw";
  in.tag_ids = {prod};
  const auto bastion = save(in);
  HostInput inner = input("inner");
  inner.jump_host_id = bastion;
  const auto inner_id = save(inner);
  with_db([&](Database& db) { return save_forward(db, bastion, Forward{0, 0, 8080, "localhost", 80, true}); })
      .value();

  ok(with_db([&](Database& db) { return delete_host(db, bastion); }));
  EXPECT_EQ(with_db([&](Database& db) { return get_host(db, bastion); }).value(), std::nullopt);
  EXPECT_EQ(get(inner_id).jump_host_id, std::nullopt);
  EXPECT_EQ(scalar("SELECT count(*) FROM host_tags"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM forwards"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM vault_secrets"), 1);
  EXPECT_TRUE(with_db([&](Database& db) { return delete_host(db, bastion); }).has_value());
}

// The keys follow the record's fixed order. groupId is written as null rather than left out. In a
// fresh database the first tag has id 1.
TEST_F(HostsTest, RecordKeysComeInTheInterfaceOrder) {
  HostInput in = input("web");
  in.tag_ids = {tag("prod")};
  const auto record = json::value_from(get(save(in))).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : record) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "alias", "address", "port", "username", "authType", "groupId",
                                            "note", "keyPath", "sortOrder", "createdAt", "lastUsedAt", "tags",
                                            "proxyType", "proxyHost", "proxyPort", "proxyUsername", "jumpHostId",
                                            "term", "encoding", "startupCommand"}));
  EXPECT_TRUE(record.at("groupId").is_null());
  EXPECT_EQ(json::serialize(record.at("tags")), R"([{"id":1,"name":"prod","color":"#123456"}])");
}

// hosts_json_text must write exactly what serialising the records with the JSON library writes,
// starting with "[]" for no hosts.
TEST_F(HostsTest, ListingTextIsTheSerialisedRecords) {
  const auto listing_text = [&] {
    const auto hosts = with_db([&](Database& db) { return list_hosts(db, ""); }).value();
    return std::pair(hosts_json_text(hosts), json::serialize(json::value_from(hosts)));
  };
  EXPECT_EQ(listing_text().first, "[]");

  HostInput plain = input("plain");
  const auto plain_id = save(plain);
  // Every kind of character JSON escapes, text beyond ASCII, and every optional key set.
  HostInput odd = input("quote \" back \\ slash / 服务器 🚀", "10.0.0.2");
  odd.note = "controls \x01\x1f\b\f\n\r\t and \x7f end";
  odd.auth_type = "key";
  odd.key_path = "C:\\keys\\id_ed25519";
  odd.jump_host_id = plain_id;
  odd.tag_ids = {tag("prod \"eu\""), tag("标签")};
  odd.startup_command = "echo \"$HOME\"\n";
  const auto odd_id = save(odd);
  ASSERT_TRUE(with_db([&](Database& db) { return mark_host_used(db, odd_id); }).has_value());

  const auto [text, serialised] = listing_text();
  EXPECT_EQ(text, serialised);
  EXPECT_NE(text.find(R"(\u0001\u001f\b\f\n\r\t)"), std::string::npos) << text;
}

// The kept listing is given again only while nothing changed: after each step, through the
// application's connection or another one, it is the text a fresh listing writes.
TEST_F(HostsTest, KeptListingFollowsEveryChange) {
  // Each step changes the data by a different route. After every step, the kept listing must match
  // a fresh one for "", for "web", and for "" again, which also covers switching back to an
  // earlier search.
  HostListing listing;
  const auto fresh = [&](std::string_view search) {
    return hosts_json_text(with_db([&](Database& db) { return list_hosts(db, search); }).value());
  };
  const auto a = save(input("web-a"));
  const auto b = save(input("db-b"));
  const auto prod = tag("prod");
  // A second connection to the same file, outside the fixture's lock. Its rename is a change the
  // application's own connection never made.
  auto other = testing::open_migrated(dir_ / "vorpex.db");
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"nothing", [] {}},
      {"a new host", [&] { save(input("web-c")); }},
      {"a tag set", [&] { ok(with_db([&](Database& db) { return set_host_tags(db, a, {prod}); })); }},
      {"the tag deleted, its links by cascade", [&] { ok(with_db([&](Database& db) { return delete_tag(db, prod); })); }},
      {"a host used", [&] { ok(with_db([&](Database& db) { return mark_host_used(db, b); })); }},
      {"another connection's rename", [&] { ok(other.exec("UPDATE hosts SET alias = 'web-renamed' WHERE alias = 'db-b'")); }},
      {"a rolled-back write", [&] { ok(with_db([&](Database& db) { return db.exec("BEGIN; DELETE FROM hosts; ROLLBACK;"); })); }},
      {"a host deleted", [&] { ok(with_db([&](Database& db) { return delete_host(db, a); })); }},
  };
  for (const auto& [what, step] : steps) {
    step();
    for (const std::string_view search : {"", "web", ""}) {
      // text() returns a result holding a pointer-like value, which is dereferenced for the
      // comparison.
      EXPECT_EQ(*listing.text(db_, search).value(), fresh(search)) << "after " << what << ", search '" << search << "'";
    }
  }
}

}  // namespace
}  // namespace vorpex::store
