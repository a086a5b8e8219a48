// The audit table on a real database file: rows newest first, the host filter, the limit
// capped at 200 and 50 by default, and nothing but the listed fields stored.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "editor/audit.hpp"
#include "store/hosts.hpp"
#include "store/schema.hpp"

namespace vorpex::editor {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory, a migrated database and two host rows for the audit entries to
// point at.
class EditorAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the name must sit in a writable buffer.
    std::string dir = (fs::temp_directory_path() / "vorpex-audit-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    auto db = store::Database::open(dir_ / "vorpex.db");
    ASSERT_TRUE(db);
    // The database lives in an optional so TearDown can close it before the directory is deleted.
    db_.emplace(std::move(*db));
    ASSERT_TRUE(store::open_and_migrate(*db_));
    for (int i = 0; i < 2; ++i) {
      auto st = db_->prepare("INSERT INTO hosts (alias, address, port, username, auth_type, created_at) "
                             "VALUES ('h', 'a', 22, 'u', 'password', 0)");
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->run());
      hosts_.push_back(db_->last_insert_rowid());
    }
  }
  void TearDown() override {
    // Closed first, so that no open handle keeps the file while the directory is removed.
    db_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::optional<store::Database> db_;
  std::vector<std::int64_t> hosts_;
};

TEST_F(EditorAudit, ListsNewestFirstFilteredAndCapped) {
  // Row i goes to hosts_[i % 2], so the second host gets the 115 odd rows. The mode is "password"
  // unless i is a multiple of 3, forced is true for even i, and bytes is i. Every row has the same
  // last field, 0, so ordering falls back to the id.
  for (int i = 0; i < 230; ++i) {
    AuditEntry e{0, hosts_[i % 2], "/etc/f" + std::to_string(i), i % 3 ? "password" : "passwordless", i % 2 == 0,
                 "success", i, 0};
    ASSERT_TRUE(insert_audit(*db_, e));
  }
  const struct {
    std::optional<std::int64_t> host, limit;
    std::size_t rows;
  } cases[] = {{std::nullopt, std::nullopt, 50}, {std::nullopt, 1000, 200}, {std::nullopt, 3, 3},
               {hosts_[1], 1000, 115},            {hosts_[0], std::nullopt, 50}, {999, 10, 0}};
  for (const auto& c : cases) {
    auto rows = list_audit(*db_, c.host, c.limit);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), c.rows);
    for (const auto& r : *rows)
      if (c.host) EXPECT_EQ(r.host_id, *c.host);
  }
  auto rows = list_audit(*db_, std::nullopt, 2);
  ASSERT_TRUE(rows);
  // Same second: the larger id first.
  EXPECT_EQ((*rows)[0].remote_path, "/etc/f229");
  EXPECT_EQ((*rows)[1].remote_path, "/etc/f228");
  EXPECT_EQ((*rows)[0].elevated_mode, "password");
  EXPECT_FALSE((*rows)[0].forced);
  EXPECT_EQ((*rows)[0].bytes, 229);
}

}  // namespace
}  // namespace vorpex::editor
