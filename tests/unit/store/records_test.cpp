// Settings, snippets, command history and known hosts against a real database file.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/locked.hpp"
#include "core/time.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "store/known_hosts.hpp"
#include "store/schema.hpp"
#include "store/settings.hpp"
#include "store/snippets.hpp"

namespace vorpex::store {
namespace {

namespace fs = std::filesystem;

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "vorpex-records-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    auto db = Database::open(dir_ / "vorpex.db");
    ASSERT_TRUE(db) << db.error().display();
    auto migrated = open_and_migrate(*db);
    ASSERT_TRUE(migrated) << migrated.error().display();
    // The Locked wrapper takes ownership of the already-migrated connection. Every test therefore
    // starts with the full schema and no rows.
    locked_.emplace(std::move(*db), "数据库锁被占用");
  }
  void TearDown() override {
    // Dropping the Locked first closes the connection before its directory is deleted.
    locked_.reset();
    fs::remove_all(dir_);
  }

  Database& db() { return *guard(); }
  // The result of lock() is dereferenced without a check. db() and the other helpers rely on the
  // lock being free, since each test runs on a single thread.
  Locked<Database>::Guard guard() { return *locked_->lock(); }

  // A failed read is reported as a non-fatal failure and then yields nullopt. To the caller, that
  // looks the same as a key that is not stored.
  std::optional<std::string> setting(std::string_view key) {
    auto v = get_setting(db(), key);
    EXPECT_TRUE(v) << v.error().display();
    return v.value_or(std::nullopt);
  }

  void exec(const std::string& sql) {
    auto s = db().exec(sql);
    ASSERT_TRUE(s) << s.error().display();
  }

  // Reads column 0 of the first row only, so it is meant for COUNT(*) and other single-value
  // queries. A query that yields no row is recorded as a failure.
  std::int64_t scalar(const std::string& sql) {
    auto st = db().prepare(sql);
    EXPECT_TRUE(st);
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return st->int64(0);
  }

  // Inserts the smallest host row the schema accepts, because command_history rows must reference
  // an existing host. The new id comes from last_insert_rowid on the same connection.
  std::int64_t add_host(const std::string& alias) {
    exec(fmt::format(
        "INSERT INTO hosts (alias, address, username, auth_type, created_at) VALUES ('{}', 'h', 'u', 'password', 0)",
        alias));
    return db().last_insert_rowid();
  }

  // Goes through locked_ rather than db() because record_command takes the Locked wrapper itself.
  // A failure yields -1, which differs from the 0 that a skipped blank command returns.
  std::int64_t record(std::int64_t host, const std::string& command, std::optional<std::string_view> cwd = {}) {
    auto id = record_command(*locked_, host, command, cwd);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or(-1);
  }

  // Keeps only the command text, in the order list_command_history returns it. A failed query
  // gives an empty vector after the expectation fails.
  std::vector<std::string> commands(std::optional<std::int64_t> host, std::optional<std::string_view> query,
                                    std::optional<std::int64_t> limit = {}) {
    auto rows = list_command_history(db(), host, query, limit);
    EXPECT_TRUE(rows) << rows.error().display();
    std::vector<std::string> out;
    for (const auto& r : rows.value_or(std::vector<HistoryEntry>{})) out.push_back(r.command);
    return out;
  }

  fs::path dir_;
  std::optional<Locked<Database>> locked_;
};

// Writing the same key twice leaves one row holding the later value. An empty string is stored as
// a real value, which differs from a missing key. So the table ends with exactly 2 rows.
TEST_F(RecordsTest, SettingsKeepOneRowPerKey) {
  EXPECT_EQ(setting("missing"), std::optional<std::string>{});
  ASSERT_TRUE(set_setting(db(), "conn.timeoutSec", "15"));
  ASSERT_TRUE(set_setting(db(), "conn.timeoutSec", "30"));
  ASSERT_TRUE(set_setting(db(), "ui.theme", ""));
  EXPECT_EQ(setting("conn.timeoutSec"), std::optional<std::string>("30"));
  EXPECT_EQ(setting("ui.theme"), std::optional<std::string>(""));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings"), 2);

  auto all = get_all_settings(db());
  ASSERT_TRUE(all);
  // Sorted here because the test does not rely on the order get_all_settings returns.
  std::sort(all->begin(), all->end());
  EXPECT_EQ(*all, (std::vector<std::pair<std::string, std::string>>{{"conn.timeoutSec", "30"}, {"ui.theme", ""}}));

  // Deleting a key that does not exist still counts as success.
  EXPECT_TRUE(delete_setting(db(), "nope"));
  EXPECT_TRUE(delete_setting(db(), "ui.theme"));
  EXPECT_EQ(setting("ui.theme"), std::optional<std::string>{});
}

TEST_F(RecordsTest, SnippetValidation) {
  struct Case {
    const char* name;
    const char* command;
    const char* error;
  };
  // The third case has both fields empty and still reports the name error, so the name is checked
  // before the command. Whitespace-only text counts as empty.
  const Case cases[] = {
      {"", "ls", "片段名称不能为空"},
      {" \t ", "ls", "片段名称不能为空"},
      {"", "", "片段名称不能为空"},
      {"list", "  ", "片段命令不能为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad input is tried both as a new snippet (no id) and as an update of id 1. Both paths
    // must reject it before writing anything.
    for (auto id : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{1}}) {
      auto r = save_snippet(db(), id, c.name, c.command);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), (AppError{AppError::Kind::parameter, c.error}));
    }
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM snippets"), 0);
}

TEST_F(RecordsTest, SnippetsAppendUpdateAndOrder) {
  const auto before = now_unix();
  // Names and commands are trimmed on save, including the trailing newline. The first two snippets
  // get sort_order 0 and 1.
  auto a = save_snippet(db(), std::nullopt, "  disk ", " df -h\n");
  auto b = save_snippet(db(), std::nullopt, "mem", "free -m");
  ASSERT_TRUE(a && b);

  auto list = list_snippets(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, *a);
  EXPECT_EQ((*list)[0].name, "disk");
  EXPECT_EQ((*list)[0].command, "df -h");
  EXPECT_EQ((*list)[0].sort_order, 0);
  EXPECT_GE((*list)[0].created_at, before);
  EXPECT_EQ((*list)[1].sort_order, 1);

  // Update keeps the place in the list; an unknown id is answered with itself.
  EXPECT_EQ(save_snippet(db(), *a, " disk usage ", "du -sh ."), *a);
  EXPECT_EQ(save_snippet(db(), 999, "ghost", "true"), 999);

  // Manual orders (as left by older data) sort first by order, then by id; the next
  // new snippet goes after the largest order.
  exec(fmt::format("UPDATE snippets SET sort_order = 7 WHERE id = {}", *a));
  exec(fmt::format("UPDATE snippets SET sort_order = 7 WHERE id = {}", *b));
  auto c = save_snippet(db(), std::nullopt, "up", "uptime");
  exec(fmt::format("UPDATE snippets SET sort_order = 2 WHERE id = {}", *b));
  list = list_snippets(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, *b);
  EXPECT_EQ((*list)[1].id, *a);
  EXPECT_EQ((*list)[1].name, "disk usage");
  EXPECT_EQ((*list)[1].command, "du -sh .");
  EXPECT_EQ((*list)[2].id, *c);
  EXPECT_EQ((*list)[2].sort_order, 8);

  ASSERT_TRUE(delete_snippet(db(), *b));
  // Deleting an id that is not stored succeeds, and the count stays at the 2 remaining rows.
  ASSERT_TRUE(delete_snippet(db(), 12345));
  EXPECT_EQ(list_snippets(db())->size(), 2u);
}

TEST_F(RecordsTest, HistoryMergesOnlyConsecutiveRepeats) {
  const auto host = add_host("a");
  const auto first = record(host, "ls");
  // Forcing created_at to 1 lets the check below show that merging a repeat refreshes the
  // timestamp to the current time.
  exec("UPDATE command_history SET created_at = 1");
  // "  ls  " trims to "ls", which equals the previous entry for this host. The same row id comes
  // back and no new row is added.
  EXPECT_EQ(record(host, "  ls  "), first);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM command_history"), 1);
  EXPECT_GE(scalar("SELECT created_at FROM command_history"), now_unix() - 5);

  const auto pwd = record(host, "pwd", "/srv");
  // "ls" is no longer the latest entry after "pwd", so it gets a new row. Only a repeat of the
  // newest entry is merged.
  const auto again = record(host, "ls");
  EXPECT_NE(pwd, first);
  EXPECT_NE(again, pwd);
  // Listed newest first, so the second "ls" leads and the first one is last.
  EXPECT_EQ(commands(host, std::nullopt), (std::vector<std::string>{"ls", "pwd", "ls"}));

  auto rows = list_command_history(db(), host, std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[1].cwd, "/srv");
  // A command recorded without a working directory is stored with an empty cwd, not NULL.
  EXPECT_EQ((*rows)[0].cwd, "");
  EXPECT_EQ((*rows)[0].host_id, host);
}

TEST_F(RecordsTest, HistoryStoresMaskedTextAndSkipsBlank) {
  const auto host = add_host("a");
  // Blank or whitespace-only commands return 0 and write nothing.
  EXPECT_EQ(record(host, "   "), 0);
  EXPECT_EQ(record(host, ""), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM command_history"), 0);

  record(host, "mysql  -u root -p");
  // The repeat is recognised after masking, whatever the secret was.
  const auto id = record(host, "export API_TOKEN=abc");
  // Both commands mask to the same stored text, so the second counts as a consecutive repeat and
  // returns the first row's id.
  EXPECT_EQ(record(host, "export API_TOKEN=xyz"), id);
  // Newest first. The mysql entry shows that masking also folds the double space into one.
  EXPECT_EQ(commands(host, std::nullopt), (std::vector<std::string>{"export API_TOKEN=***", "mysql -u *** -p"}));
}

TEST_F(RecordsTest, HistoryForUnknownHostIsDatabaseError) {
  // The host id was never inserted, so the foreign key check rejects the row. The error comes back
  // as a database error carrying the engine's message.
  auto r = record_command(*locked_, 4242, "ls", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::database);
  EXPECT_NE(r.error().detail.find("FOREIGN KEY"), std::string::npos) << r.error().detail;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM command_history"), 0);
}

TEST_F(RecordsTest, HistoryKeepsNewest500PerHost) {
  const auto a = add_host("a");
  const auto b = add_host("b");
  record(b, "b-only");
  // The recursive CTE counts i from 0 to 498 and inserts 499 rows "cmd 0" to "cmd 498", all with
  // created_at 0. Host b already holds one row of its own.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 498) "
      "INSERT INTO command_history (host_id, command, cwd, created_at) SELECT " +
      std::to_string(a) + ", 'cmd ' || i, '', 0 FROM n");
  const auto count_a = [&](const char* command) {
    return scalar(fmt::format("SELECT COUNT(*) FROM command_history WHERE host_id = {} AND command = '{}'", a, command));
  };
  const auto total_a = [&] { return scalar(fmt::format("SELECT COUNT(*) FROM command_history WHERE host_id = {}", a)); };

  // 499 + 1 = 500 rows sits exactly at the cap, so nothing is removed yet.
  record(a, "cmd 499");
  EXPECT_EQ(total_a(), 500);
  EXPECT_EQ(count_a("cmd 0"), 1);

  // The 501st row pushes "cmd 0" out, while "cmd 1" stays. Host b's single row is untouched, so
  // the cap counts per host.
  record(a, "cmd 500");
  EXPECT_EQ(total_a(), 500);
  EXPECT_EQ(count_a("cmd 0"), 0);
  EXPECT_EQ(count_a("cmd 1"), 1);
  EXPECT_EQ(count_a("cmd 500"), 1);
  EXPECT_EQ(commands(b, std::nullopt), std::vector<std::string>{"b-only"});
}

TEST_F(RecordsTest, HistoryListLimits) {
  const auto host = add_host("a");
  // Inserts "c1" to "c1200" with created_at equal to i, so "c1200" is the newest.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
      "INSERT INTO command_history (host_id, command, cwd, created_at) SELECT " +
      std::to_string(host) + ", 'c' || i, '', i FROM n");
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t rows;
  };
  // With no limit, 200 rows come back. A limit above 1000 is clamped to 1000, and zero or negative
  // limits are raised to 1. The host filter is nullopt, so all hosts are listed.
  const Case cases[] = {{std::nullopt, 200}, {5000, 1000}, {1000, 1000}, {7, 7}, {1, 1}, {0, 1}, {-3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.value_or(-999));
    auto got = commands(std::nullopt, std::nullopt, c.limit);
    ASSERT_EQ(got.size(), c.rows);
    EXPECT_EQ(got.front(), "c1200");  // newest first
  }
}

TEST_F(RecordsTest, HistoryQueryIsALikePatternAndCaseInsensitive) {
  const auto a = add_host("a");
  const auto b = add_host("b");
  // Recorded in this order, so newest first puts "cat C:\x" first and "echo 50%" last.
  for (const char* c : {"echo 50%", "echo 500", "rm a_b", "rm axb", "Grep Foo", "cat C:\\x"}) record(a, c);
  record(b, "grep foo");

  struct Case {
    std::optional<std::int64_t> host;
    std::optional<std::string_view> query;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {a, "50%", {"echo 500", "echo 50%"}},  // the user's own wildcards keep their meaning
      {a, "a_b", {"rm axb", "rm a_b"}},
      {a, "%", {"cat C:\\x", "Grep Foo", "rm axb", "rm a_b", "echo 500", "echo 50%"}},
      {a, "\\x", {"cat C:\\x"}},
      {a, "  GREP  ", {"Grep Foo"}},
      {std::nullopt, "grep", {"grep foo", "Grep Foo"}},
      {b, "   ", {"grep foo"}},
      {b, "echo", {}},
      {std::nullopt, "'; DROP TABLE command_history; --", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query.value_or("<none>")));
    EXPECT_EQ(commands(c.host, c.query), c.expected);
  }
}

TEST_F(RecordsTest, ClearHistoryPerHostOrAll) {
  const auto a = add_host("a");
  const auto b = add_host("b");
  record(a, "one");
  record(b, "two");
  // Clearing one host leaves the other host's rows. Passing nullopt then clears every host.
  ASSERT_TRUE(clear_command_history(db(), a));
  EXPECT_EQ(commands(std::nullopt, std::nullopt), std::vector<std::string>{"two"});
  record(a, "three");
  ASSERT_TRUE(clear_command_history(db(), std::nullopt));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM command_history"), 0);
}

TEST_F(RecordsTest, TrustStoresNormalisedAddress) {
  struct Case {
    const char* host;
    std::int64_t port;
    const char* stored_host;
    std::int64_t stored_port;
  };
  // When the port argument is the default 22 or 0, a port written inside the host text overrides
  // it; bracketed IPv6 is unwrapped, and IPv4 octets lose leading zeros. A port of 0 inside the
  // text is not taken. When the port argument is out of range, the host text is stored untouched,
  // not even trimmed.
  const Case cases[] = {
      {" 192.168.001.010 ", 22, "192.168.1.10", 22},
      {"example:2222", 22, "example", 2222},
      {"[fe80::1]:2200", 22, "fe80::1", 2200},
      {"example:0", 22, "example:0", 22},
      {"edge:2200", 0, "edge", 2200},
      {"zero", 0, "zero", 0},
      {" big:2200 ", 70000, " big:2200 ", 70000},
      {" neg ", -1, " neg ", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ASSERT_TRUE(trust_host_key(db(), c.host, c.port, "ssh-ed25519", "SHA256:x"));
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM known_hosts WHERE host = '{}' AND port = {}", c.stored_host,
                                 c.stored_port)),
              1);
  }
}

TEST_F(RecordsTest, TrustReplacesSameAlgorithmAndListsByHostThenPort) {
  ASSERT_TRUE(trust_host_key(db(), "b.example", 22, "ssh-ed25519", "SHA256:old"));
  // "b.example:22" normalises to b.example on port 22. With the same algorithm, it replaces the
  // old fingerprint instead of adding a row.
  ASSERT_TRUE(trust_host_key(db(), "b.example:22", 22, "ssh-ed25519", "SHA256:new"));
  // A different algorithm for the same host and port adds its own row, so five trusts leave four
  // rows.
  ASSERT_TRUE(trust_host_key(db(), "b.example", 22, "rsa-sha2-512", "SHA256:rsa"));
  ASSERT_TRUE(trust_host_key(db(), "b.example", 2200, "ssh-ed25519", "SHA256:p"));
  ASSERT_TRUE(trust_host_key(db(), "a.example", 9000, "ssh-ed25519", "SHA256:a"));

  auto list = list_known_hosts(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  // Rows are ordered by host, then by port. That puts a.example first even though it was trusted
  // last.
  EXPECT_EQ((*list)[0].host, "a.example");
  EXPECT_EQ((*list)[0].port, 9000);
  EXPECT_EQ((*list)[1].host, "b.example");
  EXPECT_EQ((*list)[1].port, 22);
  EXPECT_EQ((*list)[2].port, 22);
  EXPECT_EQ((*list)[3].port, 2200);
  for (const auto& k : *list) {
    if (k.host == "b.example" && k.port == 22 && k.algo == "ssh-ed25519") {
      EXPECT_EQ(k.fingerprint, "SHA256:new");
    }
  }

  ASSERT_TRUE(delete_known_host(db(), (*list)[0].id));
  // Deleting an unknown id succeeds, and only the a.example row is gone.
  ASSERT_TRUE(delete_known_host(db(), 999));
  EXPECT_EQ(list_known_hosts(db())->size(), 3u);
}

}  // namespace
}  // namespace vorpex::store
