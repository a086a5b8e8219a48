// A real store for host tests: a migrated SQLite file in a fresh temporary folder and a
// vault with a random data key, both behind their own locks as in the application.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/locked.hpp"
#include "store/database.hpp"
#include "store/schema.hpp"
#include "store/vault.hpp"

namespace vorpex::testing {

inline std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorpex-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline store::Database open_migrated(const std::filesystem::path& file) {
  auto db = store::Database::open(file);
  if (!db) throw std::runtime_error(db.error().display());
  if (auto s = store::open_and_migrate(*db); !s) throw std::runtime_error(s.error().display());
  return std::move(*db);
}

class HostStoreTest : public ::testing::Test {
 protected:
  HostStoreTest()
      : dir_(make_temp_dir()),
        db_(open_migrated(dir_ / "vorpex.db"), "数据库锁被占用"),
        key_(store::DataKey(crypto::random_bytes(crypto::kKeySize)), "保险库锁被占用"),
        vault_(db_, key_) {}
  ~HostStoreTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs `body` on the connection under its lock, as a command handler would.
  template <class F>
  auto with_db(F&& body) {
    auto guard = db_.lock().value();
    return body(*guard);
  }

  // Fails the test (with the error's text) when a step that must succeed did not.
  static void ok(const Status& s) { EXPECT_TRUE(s.has_value()) << s.error().display(); }

  // The single integer a query yields (counts, ids).
  std::int64_t scalar(std::string_view sql) {
    return with_db([&](store::Database& db) {
      auto st = db.prepare(sql).value();
      EXPECT_TRUE(st.step().value()) << sql;
      return st.int64(0);
    });
  }

  // Leaves `lock` broken, as a holder that unwound through an exception does.
  template <class T>
  static void break_lock(Locked<T>& lock) {
    try {
      auto guard = lock.lock().value();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  std::filesystem::path dir_;
  Locked<store::Database> db_;
  Locked<store::DataKey> key_;
  store::Vault vault_;
};

}  // namespace vorpex::testing
