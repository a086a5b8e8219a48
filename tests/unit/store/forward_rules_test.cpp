// Stored forward rules against a real SQLite file: one rule per host and local port,
// port ranges, order and deletion.
#include "store/forward_rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/hosts.hpp"
#include "unit/store/host_store_fixture.hpp"

namespace vorpex::store {
namespace {

class ForwardRulesTest : public testing::HostStoreTest {
 protected:
  ForwardRulesTest() {
    HostInput in;
    in.alias = "web";
    in.address = "10.0.0.1";
    in.auth_type = "agent";
    host_ = save_host(db_, vault_, in, std::nullopt).value();
  }
  Result<std::int64_t> save(std::int64_t host, Forward f) {
    return with_db([&](Database& db) { return save_forward(db, host, f); });
  }
  std::vector<Forward> rules() {
    return with_db([&](Database& db) { return list_forwards(db, host_); }).value();
  }
  std::int64_t host_ = 0;
};

TEST_F(ForwardRulesTest, SavingUnderTheCommandsHostReplacesTheRuleOfThatLocalPort) {
  // The object's own id and host id are not used.
  const auto first = save(host_, Forward{77, 999, 8080, "db.internal", 5432, false}).value();
  const auto lower = save(host_, Forward{0, 0, 2222, "", 22, true}).value();
  EXPECT_NE(first, lower);
  EXPECT_EQ(rules(), (std::vector<Forward>{{lower, host_, 2222, "", 22, true},
                                           {first, host_, 8080, "db.internal", 5432, false}}));

  EXPECT_EQ(save(host_, Forward{first, host_, 8080, "cache", 6379, true}).value(), first);
  EXPECT_EQ(rules().back(), (Forward{first, host_, 8080, "cache", 6379, true}));

  // A new local port is a new rule; the old one stays until deleted.
  const auto moved = save(host_, Forward{first, host_, 8081, "cache", 6379, true}).value();
  EXPECT_NE(moved, first);
  EXPECT_EQ(rules().size(), 3u);
}

TEST_F(ForwardRulesTest, PortsMustBeInRange) {
  struct Case {
    std::int64_t local;
    std::int64_t remote;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases{
      {0, 80, "参数错误: 本地端口超出范围"},      {65536, 80, "参数错误: 本地端口超出范围"},
      {-1, 0, "参数错误: 本地端口超出范围"},      {80, 0, "参数错误: 远端端口超出范围"},
      {80, 65536, "参数错误: 远端端口超出范围"},  {1, 65535, ""},
      {65535, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} -> {}", c.local, c.remote));
    auto r = save(host_, Forward{0, 0, c.local, "h", c.remote, false});
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  EXPECT_EQ(rules().size(), 2u);
}

TEST_F(ForwardRulesTest, KindsAndTheRemoteEndOfADynamicRule) {
  struct Case {
    const char* kind;
    std::int64_t remote_port;
    std::string error;  // empty: accepted
    Forward stored;     // as listed afterwards (id and host filled in below)
  };
  const std::vector<Case> cases{
      {"dynamic", 0, "", {0, 0, 1080, "", 0, true, "dynamic"}},
      {"dynamic", 99999, "", {0, 0, 1080, "", 0, true, "dynamic"}},
      {"local", 80, "", {0, 0, 1080, "h", 80, true, "local"}},
      {"reverse", 80, "参数错误: 转发类型无效", {}},
      {"", 80, "参数错误: 转发类型无效", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto r = save(host_, Forward{0, 0, 1080, "h", c.remote_port, true, c.kind});
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().display();
    auto expected = c.stored;
    expected.id = *r;
    expected.host_id = host_;
    // Saving over the same local port changes the kind with the rest of the rule.
    EXPECT_EQ(rules(), std::vector<Forward>{expected});
  }
}

// A remote rule's local port is where it relays to, so it shares the one-rule-per-local-port
// key with the listening rules without being one of them: neither replaces the other.
TEST_F(ForwardRulesTest, RemoteRulesAndListeningRulesNeverReplaceEachOther) {
  const auto listener = save(host_, Forward{0, 0, 8080, "db", 5432, true, "local"}).value();
  const auto remote = save(host_, Forward{0, 0, 3000, "", 9000, true, "remote"}).value();
  EXPECT_EQ(save(host_, Forward{0, 0, 3000, "0.0.0.0", 9001, false, "remote"}).value(), remote);
  const std::vector<Forward> kept{{remote, host_, 3000, "0.0.0.0", 9001, false, "remote"},
                                  {listener, host_, 8080, "db", 5432, true, "local"}};
  EXPECT_EQ(rules(), kept);

  struct Case {
    Forward rule;
    std::string error;
  };
  const std::vector<Case> cases{
      {{0, 0, 8080, "", 9000, true, "remote"}, "参数错误: 本地端口 8080 已有另一种转发规则"},
      {{0, 0, 3000, "db", 22, true, "local"}, "参数错误: 本地端口 3000 已有另一种转发规则"},
      {{0, 0, 3000, "", 0, true, "dynamic"}, "参数错误: 本地端口 3000 已有另一种转发规则"},
      {{0, 0, 4000, "", 0, true, "remote"}, "参数错误: 远端端口超出范围"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.kind + " " + std::to_string(c.rule.local_port));
    auto r = save(host_, c.rule);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(rules(), kept);
  }
}

TEST_F(ForwardRulesTest, UnknownHostIsADatabaseErrorAndDeletingIsQuiet) {
  auto r = save(999, Forward{0, 0, 80, "h", 80, false});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "数据库错误: FOREIGN KEY constraint failed");

  const auto id = save(host_, Forward{0, 0, 80, "h", 80, false}).value();
  EXPECT_TRUE(with_db([&](Database& db) { return delete_forward(db, id); }).has_value());
  EXPECT_TRUE(rules().empty());
  EXPECT_TRUE(with_db([&](Database& db) { return delete_forward(db, id); }).has_value());
}

TEST_F(ForwardRulesTest, RecordShape) {
  EXPECT_EQ(json::serialize(json::value_from(Forward{4, 2, 8080, "db", 5432, true})),
            R"({"id":4,"hostId":2,"localPort":8080,"remoteHost":"db","remotePort":5432,"autoStart":true,"kind":"local"})");
}

}  // namespace
}  // namespace vorpex::store
