// Opening and migrating database files of every earlier layout, on disk, watching each
// statement the migration runs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/schema.hpp"

namespace vorpex::store {
namespace {

namespace fs = std::filesystem;

// mkdtemp rewrites the XXXXXX suffix in place in the string's buffer, and that buffer becomes the
// path. The whole tree is removed when the object goes out of scope.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vorpex-schema-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The statements a connection runs, each as its text (comments and blanks stripped).
class StatementLog {
 public:
  // The trace callback receives this object as context. The log must be destroyed before the
  // Database it traces, which is why the destructor unregisters it on the same handle.
  explicit StatementLog(Database& db) : db_(db) {
    sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
  }
  ~StatementLog() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }

  // Counts exact matches of the whole statement text after comment stripping.
  int count(std::string_view text) const {
    int n = 0;
    for (const auto& s : statements_) n += s == text;
    return n;
  }
  std::vector<std::string> starting_with(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& s : statements_)
      if (s.starts_with(prefix)) out.push_back(s);
    return out;
  }

 private:
  // For SQLITE_TRACE_STMT, the last argument is the statement's SQL text. Statements made only of
  // comments and whitespace are not logged. For example, "-- step\n  ALTER ..." is logged as
  // "ALTER ...".
  static int on_statement(unsigned, void* self, void*, void* sql) {
    std::string text = static_cast<const char*>(sql);
    // Drop leading comment lines and blanks, so a statement reads as it was written.
    for (;;) {
      const auto start = text.find_first_not_of(" \t\r\n");
      if (start == std::string::npos) return 0;
      text.erase(0, start);
      if (!text.starts_with("--")) break;
      const auto eol = text.find('\n');
      text.erase(0, eol == std::string::npos ? text.size() : eol + 1);
    }
    static_cast<StatementLog*>(self)->statements_.push_back(std::move(text));
    return 0;
  }

  Database& db_;
  std::vector<std::string> statements_;
};

std::int64_t int_of(Database& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st) << sql;
  auto row = st->step();
  EXPECT_TRUE(row && *row) << sql;
  return st->int64(0);
}

// step() yields a failure or a flag for whether a row is ready. The loop ends on either a failure
// or the end of rows, collecting column 0 as text.
std::vector<std::string> texts_of(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  auto st = db.prepare(sql);
  EXPECT_TRUE(st) << sql;
  while (auto row = st->step()) {
    if (!*row) break;
    out.push_back(st->text(0));
  }
  return out;
}

Database open_db(const fs::path& file) {
  auto db = Database::open(file);
  EXPECT_TRUE(db) << db.error().display();
  return std::move(*db);
}

void exec(Database& db, std::string_view sql) {
  auto s = db.exec(sql);
  ASSERT_TRUE(s) << sql << ": " << s.error().display();
}

// Kept in name order to match the ORDER BY name queries. kHostColumns is instead in declared
// column order (cid).
const std::vector<std::string> kTables = {"command_history", "editor_audit", "forwards",  "groups",
                                          "host_tags",       "hosts",        "known_hosts", "settings",
                                          "snippets",        "tags",         "vault_key",   "vault_secrets"};
const std::vector<std::string> kIndexes = {"idx_cmd_hist_host", "idx_editor_audit_host", "idx_host_tags_tag",
                                           "idx_hosts_address", "idx_hosts_alias",       "idx_hosts_group",
                                           "idx_hosts_last_used", "idx_hosts_order",     "idx_known_hosts"};
const std::vector<std::string> kHostColumns = {
    "id",          "alias",      "address",      "port",           "username",          "auth_type",
    "group_id",    "note",       "password_id",  "key_id",         "key_path",          "key_pass_id",
    "sort_order",  "created_at", "last_used_at", "proxy_type",     "proxy_host",        "proxy_port",
    "proxy_username", "proxy_password_id", "jump_host_id", "term", "encoding",          "startup_command"};

// The host table of the earliest layout, and the columns later layouts added to it.
constexpr std::string_view kEarliestHosts =
    "CREATE TABLE hosts (id INTEGER PRIMARY KEY, alias TEXT NOT NULL, address TEXT NOT NULL, "
    "port INTEGER NOT NULL DEFAULT 22, username TEXT NOT NULL, "
    "auth_type TEXT NOT NULL CHECK (auth_type IN ('password','key','agent')), "
    "group_id INTEGER REFERENCES groups(id) ON DELETE SET NULL, note TEXT NOT NULL DEFAULT '', "
    "password_id INTEGER REFERENCES vault_secrets(id), key_id INTEGER REFERENCES vault_secrets(id), "
    "key_path TEXT, key_pass_id INTEGER REFERENCES vault_secrets(id), sort_order INTEGER NOT NULL DEFAULT 0, "
    "created_at INTEGER NOT NULL, last_used_at INTEGER";
// The nine columns later layouts added to hosts, in the order they were added.
// LayoutCase::added_present counts a prefix of this list.
const std::vector<std::string> kAddedColumns = {
    "proxy_type TEXT NOT NULL DEFAULT 'none'",
    "proxy_host TEXT NOT NULL DEFAULT ''",
    "proxy_port INTEGER NOT NULL DEFAULT 0",
    "proxy_username TEXT NOT NULL DEFAULT ''",
    "proxy_password_id INTEGER REFERENCES vault_secrets(id)",
    "jump_host_id INTEGER REFERENCES hosts(id) ON DELETE SET NULL",
    "term TEXT NOT NULL DEFAULT ''",
    "encoding TEXT NOT NULL DEFAULT 'utf-8'",
    "startup_command TEXT NOT NULL DEFAULT ''",
};

// The statements a vault reset is expected to run, each exactly once. They clear the hosts' secret
// references, delete the secrets and drop the old vault_meta table.
constexpr std::string_view kResetStatements[] = {
    "UPDATE hosts SET password_id = NULL, key_id = NULL, key_pass_id = NULL",
    "DELETE FROM vault_secrets",
    "DROP TABLE IF EXISTS vault_meta",
};

// Joins every stored CREATE text in name order. Comparing it before and after shows whether
// migration rewrote anything.
std::string schema_text(Database& db) {
  std::string all;
  for (const auto& sql : texts_of(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name"))
    all += sql + ";\n";
  return all;
}

TEST(Schema, NewFileGetsTheWholeLayoutAtVersionThree) {
  TempDir dir;
  auto db = open_db(dir.path / "vorpex.db");
  ASSERT_TRUE(open_and_migrate(db));

  EXPECT_EQ(texts_of(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), kTables);
  EXPECT_EQ(texts_of(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' "
                         "ORDER BY name"),
            kIndexes);
  EXPECT_EQ(texts_of(db, "SELECT name FROM pragma_table_info('hosts') ORDER BY cid"), kHostColumns);
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 3);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM vault_secrets"), 0);
  EXPECT_EQ(texts_of(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // A fresh file is at version 3 with an empty vault, WAL journaling and foreign keys on.
  EXPECT_EQ(int_of(db, "PRAGMA foreign_keys"), 1);
}

struct LayoutCase {
  const char* name;
  int version;
  std::size_t added_present;  // how many of the added columns the file already has, in order
  bool expect_reset;
  bool expect_version_write;
};

class Migration : public ::testing::TestWithParam<LayoutCase> {};

// Builds a file of the given layout holding one host whose password and passphrase
// point at a stored secret, then reopens it and migrates it under a statement log.
TEST_P(Migration, RunsExactlyTheStepsItsVersionNeeds) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir.path / "vorpex.db";
  std::string schema_before;
  {
    auto db = open_db(file);
    ASSERT_TRUE(open_and_migrate(db));
    // With all nine columns present, the hosts table is left as migration built it. Otherwise it
    // is rebuilt from the earliest layout plus the first added_present columns.
    if (c.added_present < kAddedColumns.size()) {
      std::string create(kEarliestHosts);
      for (std::size_t i = 0; i < c.added_present; ++i) create += ", " + kAddedColumns[i];
      exec(db, "DROP TABLE hosts");
      exec(db, create + ")");
    }
    // One secret and a host pointing at it through both password_id and key_pass_id. A reset must
    // therefore null both references and delete the secret.
    exec(db, "INSERT INTO vault_secrets (id, kind, ciphertext, nonce, created_at) VALUES (1, 'password', x'00', x'00', 1)");
    exec(db, "INSERT INTO hosts (id, alias, address, username, auth_type, password_id, key_pass_id, created_at) "
             "VALUES (1, 'web', '10.0.0.1', 'root', 'password', 1, 1, 1)");
    // Only version-0 files get a vault_meta table, and after migration no file may have one.
    if (c.version <= 0) exec(db, "CREATE TABLE vault_meta (k TEXT, v BLOB)");
    exec(db, "PRAGMA user_version=" + std::to_string(c.version));
    schema_before = schema_text(db);
  }

  auto db = open_db(file);
  {
    StatementLog log(db);
    auto migrated = open_and_migrate(db);
    ASSERT_TRUE(migrated) << migrated.error().display();

    for (auto sql : kResetStatements) EXPECT_EQ(log.count(sql), c.expect_reset ? 1 : 0) << sql;
    std::vector<std::string> expected_alters;
    for (std::size_t i = c.added_present; i < kAddedColumns.size(); ++i)
      expected_alters.push_back("ALTER TABLE hosts ADD COLUMN " + kAddedColumns[i]);
    EXPECT_EQ(log.starting_with("ALTER"), expected_alters);
    // Every file below version 3 runs the table_info check 9 times, however many of the columns it
    // already has.
    EXPECT_EQ(log.count("PRAGMA table_info(hosts)"), c.version < 3 ? 9 : 0);
    EXPECT_EQ(log.count("PRAGMA user_version=3"), c.expect_version_write ? 1 : 0);
    // Counts rows changed on this connection since it was opened. A reset changes one host and
    // deletes one secret, giving 2. Other cases change no rows.
    EXPECT_EQ(sqlite3_total_changes(db.handle()), c.expect_reset ? 2 : 0);
  }

  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 3);
  EXPECT_EQ(texts_of(db, "SELECT name FROM pragma_table_info('hosts') ORDER BY cid"), kHostColumns);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM hosts WHERE alias = 'web'"), 1);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM vault_secrets"), c.expect_reset ? 0 : 1);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM hosts WHERE password_id IS NULL AND key_pass_id IS NULL"),
            c.expect_reset ? 1 : 0);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sqlite_master WHERE name = 'vault_meta'"), 0);
  if (c.version >= 3) {
    // A file already at version 3 must come out with its schema text unchanged.
    EXPECT_EQ(schema_text(db), schema_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Migration,
    ::testing::Values(LayoutCase{"EarliestLayout", 0, 0, true, true},
                      LayoutCase{"VersionZeroWithEveryColumn", 0, 9, true, true},
                      LayoutCase{"VersionOneHalfway", 1, 4, false, true},
                      LayoutCase{"VersionTwoLackingStartupCommand", 2, 8, false, true},
                      LayoutCase{"VersionThreeUntouched", 3, 9, false, false},
                      LayoutCase{"NewerVersionSetBack", 7, 9, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A layout-3 file written before forwards had kinds: the column is added once, its rules
// become local ones, and nothing else is run or rewritten.
TEST(Schema, ForwardKindIsAddedToALayoutThreeFileThatLacksIt) {
  TempDir dir;
  const fs::path file = dir.path / "vorpex.db";
  {
    auto db = open_db(file);
    ASSERT_TRUE(open_and_migrate(db));
    // Rebuilds forwards without the kind column, leaving user_version at 3, and adds one rule to
    // show what existing rows get.
    exec(db, "DROP TABLE forwards");
    exec(db, "CREATE TABLE forwards (id INTEGER PRIMARY KEY, host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE "
             "CASCADE, local_port INTEGER NOT NULL, remote_host TEXT NOT NULL, remote_port INTEGER NOT NULL, "
             "auto_start INTEGER NOT NULL DEFAULT 0, UNIQUE (host_id, local_port))");
    exec(db, "INSERT INTO hosts (id, alias, address, username, auth_type, created_at) "
             "VALUES (1, 'web', '10.0.0.1', 'root', 'agent', 1)");
    exec(db, "INSERT INTO forwards (host_id, local_port, remote_host, remote_port) VALUES (1, 8080, 'db', 5432)");
  }
  // The first open adds the column, and the second finds it and runs no ALTER. Neither writes the
  // version, and the existing rule reads back with kind 'local' from the column default.
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    auto db = open_db(file);
    StatementLog log(db);
    ASSERT_TRUE(open_and_migrate(db));
    const std::vector<std::string> first_time{"ALTER TABLE forwards ADD COLUMN kind TEXT NOT NULL DEFAULT 'local'"};
    EXPECT_EQ(log.starting_with("ALTER"), open == 0 ? first_time : std::vector<std::string>{});
    EXPECT_EQ(log.count("PRAGMA user_version=3"), 0);
    EXPECT_EQ(texts_of(db, "SELECT remote_host || ':' || remote_port || ' ' || kind FROM forwards"),
              std::vector<std::string>{"db:5432 local"});
  }
}

TEST(Schema, FileThatIsNotADatabaseFailsAndStaysAsItWas) {
  TempDir dir;
  const fs::path file = dir.path / "vorpex.db";
  std::string content;
  // Well over a page of plain text, so the file has the size of a database but not its header.
  for (int i = 0; i < 200; ++i) content += "these bytes are a letter, not a database\n";
  std::ofstream(file, std::ios::binary) << content;

  // Opening succeeds; the bad header is only detected once migration reads the file.
  auto db = open_db(file);
  auto migrated = open_and_migrate(db);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().kind, AppError::Kind::database);
  EXPECT_EQ(migrated.error().display(), "数据库错误: file is not a database");

  std::ifstream in(file, std::ios::binary);
  // The failed migration must leave the file byte for byte as it was.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
}

}  // namespace
}  // namespace vorpex::store
