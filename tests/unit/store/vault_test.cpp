// The vault against a real database file and the real key protector of this platform,
// whose per-user key lives under a private XDG_CONFIG_HOME for each test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <barrier>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.hpp"
#include "store/database.hpp"
#include "store/schema.hpp"
#include "store/vault.hpp"

namespace vorpex::store {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder holding the database file and the per-user
// configuration, and the key store is forced to the key file, whose file lies under
// <config>/Vorpex/keyring. The 32-byte data key is loaded or created through
// load_or_create_data_key. A Running bundle then holds the locked connection and key that a Vault
// works through, and tests store and read secrets or alter rows with SQL to see which errors come
// back. Pointing XDG_CONFIG_HOME at another folder imitates another user opening the same
// database. A fake NamedProtector covers moving a key between protectors, and a thread race covers
// first starts that run at the same time.
const std::string kForeign = "该数据可能属于其他用户或已被篡改";
// The full text expected when authenticated decryption fails; some tests match it exactly, others
// only as a prefix.
const std::string kCannotDecrypt = "加密错误: 解密失败: 密钥不匹配或数据已损坏";

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX inside the buffer itself, so the pattern must be a writable
    // string, and root_ takes the folder name that was created.
    std::string pattern = (fs::temp_directory_path() / "vorpex-vault-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    // The key file, also on a desktop whose Secret Service would be preferred.
    setenv("VORPEX_KEY_STORE", "keyfile", 1);
    use_config("config");
    file_ = root_ / "vorpex.db";
    auto db = open();
    // Migrated once here, so every test starts from the schema on its own file.
    ASSERT_TRUE(open_and_migrate(db));
  }
  void TearDown() override {
    // Both variables are process-wide, so they are cleared to keep one test's settings out of the
    // next.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("VORPEX_KEY_STORE");
    fs::remove_all(root_);
  }

  // Points the per-user configuration (and so the keyring) at a folder of its own.
  void use_config(const std::string& name) { setenv("XDG_CONFIG_HOME", (root_ / name).c_str(), 1); }
  // Where the key file protector is expected to keep its file for a given config folder; used to
  // build the expected missing-file message and to check that no file appears there.
  fs::path keyring(const std::string& config) const { return root_ / config / "Vorpex" / "keyring"; }

  // Every helper opens a fresh connection to the same file, so steps see each other's changes only
  // through the database.
  Database open() const {
    auto db = Database::open(file_);
    EXPECT_TRUE(db) << db.error().display();
    return std::move(*db);
  }

  Result<DataKey> load() {
    auto db = open();
    // The default protector resolves under whatever XDG_CONFIG_HOME is set at this moment, so
    // use_config before a load changes whose keyring is used.
    auto protector = platform::default_key_protector();
    return load_or_create_data_key(db, *protector);
  }

  // Reads the stored wrapped key from the row with id 1, so a test can check that a failed load
  // left it unchanged.
  Bytes wrapped_key() {
    auto db = open();
    auto st = db.prepare("SELECT wrapped_key FROM vault_key WHERE id = 1");
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return st->blob(0);
  }

  void exec(const std::string& sql) {
    auto db = open();
    auto s = db.exec(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error().display();
  }

  // A running vault: the connection and key behind their locks, as the application holds them.
  struct Running {
    Locked<Database> db;
    Locked<DataKey> key;
    // Members are initialized in declaration order, so db and key are already constructed when
    // vault is built from them.
    Vault vault{db, key};
    // The two strings are the texts each lock reports when it cannot be taken; the broken-lock
    // test expects the key lock's text.
    Running(Database d, DataKey k) : db(std::move(d), "数据库锁被占用"), key(std::move(k), "保险库锁被占用") {}
  };
  // Returned through unique_ptr so the bundle stays at one address once the Vault has been built
  // over its members.
  std::unique_ptr<Running> start() {
    auto key = load();
    EXPECT_TRUE(key) << key.error().display();
    return std::make_unique<Running>(open(), std::move(*key));
  }

  fs::path root_;
  fs::path file_;
};

TEST_F(VaultTest, FirstLoadStoresTheKeyAndLaterLoadsReturnIt) {
  auto first = load();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->size(), 32u);
  auto second = load();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_TRUE(crypto::equal_constant_time(first->view(), second->view()));

  auto db = open();
  auto st = db.prepare("SELECT protector, created_at, length(wrapped_key) FROM vault_key");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->text(0), "keyfile");
  EXPECT_GT(st->int64(1), 0);
  // The wrapped key is the 32-byte key plus 1 + 12 + 16 bytes, 61 in all; the 12 and 16 match the
  // nonce length and ciphertext growth seen on secrets below.
  EXPECT_EQ(st->int64(2), 1 + 12 + 32 + 16);
  // Exactly one row: the second load reused the stored key instead of adding another.
  EXPECT_FALSE(st->step().value());
}

TEST_F(VaultTest, SecretsRoundTrip) {
  auto app = start();
  struct Case {
    std::string kind, text, expected;
  };
  // The last case stores invalid UTF-8: byte 0xFF comes back as the replacement character EF BF
  // BD, while the ciphertext length still follows the 3 input bytes, 3 + 16 = 19.
  const std::vector<Case> cases = {
      {"password", "", ""},
      {"password", "hunter2", "hunter2"},
      {"passphrase", "口令 🔑 with spaces ", "口令 🔑 with spaces "},
      {"passphrase", std::string(5000, 'x'), std::string(5000, 'x')},
      {"password", "a\xff" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    auto id = app->vault.store_secret(c.kind, c.text, "web 代理");
    ASSERT_TRUE(id) << id.error().display();
    auto back = app->vault.read_secret(*id);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, c.expected);

    // Checks the raw row through the running vault's own locked connection.
    auto db = app->db.lock();
    auto st = (*db)->prepare("SELECT kind, length(nonce), length(ciphertext), label, created_at FROM vault_secrets WHERE id = ?1");
    ASSERT_TRUE(st->bind(1, *id).step().value());
    EXPECT_EQ(st->text(0), c.kind);
    EXPECT_EQ(st->int64(1), 12);
    // Ciphertext is the plaintext length plus 16: 7 + 16 = 23 for hunter2, and 16 for the empty
    // password.
    EXPECT_EQ(st->int64(2), static_cast<std::int64_t>(c.text.size() + 16));
    EXPECT_EQ(st->text(3), "web 代理");
    EXPECT_GT(st->int64(4), 0);
  }
}

TEST_F(VaultTest, AlteredRowsDoNotDecrypt) {
  auto app = start();
  struct Case {
    const char* name;
    const char* change;
    std::string error_start;
  };
  // Swapping only the kind fails as a wrong key does, so the kind takes part in the check. A nonce
  // of the wrong length fails earlier with a corruption message. A nonce of the right length but
  // the wrong value, a 15-byte ciphertext or one missing its last byte all fail authentication.
  const std::vector<Case> cases = {
      {"kind swapped", "UPDATE vault_secrets SET kind = 'passphrase' WHERE id = ?1", kCannotDecrypt},
      {"nonce cut to 11 bytes", "UPDATE vault_secrets SET nonce = substr(nonce, 1, 11) WHERE id = ?1",
       "加密错误: 密文数据损坏: "},
      {"nonce altered", "UPDATE vault_secrets SET nonce = zeroblob(12) WHERE id = ?1", kCannotDecrypt},
      {"ciphertext shorter than a tag", "UPDATE vault_secrets SET ciphertext = substr(ciphertext, 1, 15) WHERE id = ?1",
       kCannotDecrypt},
      {"tag cut off", "UPDATE vault_secrets SET ciphertext = substr(ciphertext, 1, length(ciphertext) - 1) WHERE id = ?1",
       kCannotDecrypt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh secret for each case, so every alteration starts from an intact row.
    auto id = app->vault.store_secret("password", "s3cret", "web");
    ASSERT_TRUE(id);
    {
      // Held inside its own block so the guard is gone before the vault reads again.
      auto db = app->db.lock();
      auto st = (*db)->prepare(c.change);
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind(1, *id).run());
    }
    auto back = app->vault.read_secret(*id);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().kind, AppError::Kind::crypto);
    EXPECT_TRUE(back.error().display().starts_with(c.error_start)) << back.error().display();
  }
}

TEST_F(VaultTest, UnknownSecretIsNotFound) {
  auto app = start();
  auto back = app->vault.read_secret(4711);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().display(), "未找到: 凭据 4711 不存在");
}

TEST_F(VaultTest, BrokenKeyLockRefusesStoreAndRead) {
  auto app = start();
  auto id = app->vault.store_secret("password", "s3cret", "web");
  ASSERT_TRUE(id);
  // The guard is destroyed while the exception unwinds, which leaves the key lock broken; after
  // that both vault calls report the key lock's text.
  try {
    auto held = app->key.lock();
    throw std::runtime_error("a holder dies with the key lock held");
  } catch (const std::runtime_error&) {
  }

  auto stored = app->vault.store_secret("password", "other", "web");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().display(), "内部错误: 保险库锁被占用");
  auto read = app->vault.read_secret(*id);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "内部错误: 保险库锁被占用");
  // The database lock is a separate lock and keeps working.
  EXPECT_TRUE(app->db.lock());
}

TEST_F(VaultTest, DeletedKeyRowMeansANewKeyAndUnreadableOldSecrets) {
  std::int64_t old_id = 0;
  Bytes old_wrapped;
  {
    auto app = start();
    old_id = app->vault.store_secret("password", "s3cret", "web").value();
    old_wrapped = wrapped_key();
  }
  // Without the key row the next start creates a new key, so the old secret's ciphertext no longer
  // authenticates under it.
  exec("DELETE FROM vault_key");

  auto app = start();
  EXPECT_NE(wrapped_key(), old_wrapped);
  auto old = app->vault.read_secret(old_id);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().display(), kCannotDecrypt);
  auto fresh = app->vault.store_secret("password", "new", "web");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(app->vault.read_secret(*fresh).value(), "new");
}

TEST_F(VaultTest, KeyThatCannotBeUnwrappedStopsTheLoadAndStays) {
  ASSERT_TRUE(load());
  const Bytes stored = wrapped_key();

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"database copied to a user without a keyring", [&] { use_config("other-user"); },
       "加密错误: 无法读取保险库主密钥: 加密错误: 密钥文件解密失败（密钥文件 " + keyring("other-user").string() +
           " 不存在）：" + kForeign},
      {"database copied to a user with a keyring of their own",
       [&] {
         use_config("second-user");
         // Wrapping an unrelated key creates a key file for second-user, so the file exists but
         // cannot unwrap the stored key.
         ASSERT_TRUE(platform::default_key_protector()->protect(crypto::random_bytes(32)));
       },
       "加密错误: 无法读取保险库主密钥: 加密错误: 密钥文件解密失败：" + kForeign},
      {"wrapped key altered", [&] { exec("UPDATE vault_key SET wrapped_key = substr(wrapped_key, 1, 30)"); },
       "加密错误: 无法读取保险库主密钥: 加密错误: 密钥文件解密失败：" + kForeign},
      {"wrapped key of the wrong length",
       [&] {
         // A correctly wrapped 31-byte key unwraps but fails the length check, which gives a
         // message without the unwrap prefix.
         auto short_key = platform::default_key_protector()->protect(crypto::random_bytes(31));
         ASSERT_TRUE(short_key);
         auto db = open();
         auto st = db.prepare("UPDATE vault_key SET wrapped_key = ?1");
         ASSERT_TRUE(st->bind(1, ByteView(*short_key)).run());
       },
       "加密错误: 保险库主密钥长度异常，数据库可能已损坏"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first restores the original config folder and wrapped key, since earlier cases
    // change both.
    use_config("config");
    exec("UPDATE vault_key SET wrapped_key = x'" + crypto::hex(stored) + "'");
    c.arrange();
    Bytes before = wrapped_key();

    auto key = load();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().display(), c.error);
    // A failed load writes nothing back to the key row.
    EXPECT_EQ(wrapped_key(), before);
  }
  // Loading as a user without a keyring only reads: no key file may be created for that user.
  EXPECT_FALSE(fs::exists(keyring("other-user")));
}

// A protector of its own name that wraps by prefixing the name, and can be made to fail.
struct NamedProtector final : platform::KeyProtector {
  std::string label;
  bool reachable = true;
  // Counts every protect call, reachable or not, so a test can see that no new key was wrapped.
  int protects = 0;
  explicit NamedProtector(std::string n) : label(std::move(n)) {}
  std::string_view name() const override { return label; }
  // Wrapping puts the name's bytes before the key, so "old" and key K give "old" + K; unprotect
  // checks and strips that prefix and refuses data wrapped under another name.
  Result<Bytes> protect(ByteView key) override {
    ++protects;
    if (!reachable) return errors::crypto(label + " 不可用");
    Bytes out(label.begin(), label.end());
    out.insert(out.end(), key.begin(), key.end());
    return out;
  }
  Result<SecretBytes> unprotect(ByteView wrapped) override {
    if (!reachable) return errors::crypto(label + " 不可用");
    if (wrapped.size() < label.size() || !std::equal(label.begin(), label.end(), wrapped.begin()))
      return errors::crypto("不是 " + label + " 的数据");
    return SecretBytes(wrapped.subspan(label.size()));
  }
};

// A key kept by one protector moves to the preferred one once the one that keeps it has
// unwrapped it; when that one cannot, the start stops and nothing changes.
TEST_F(VaultTest, AKeyMovesToThePreferredProtectorOnlyThroughTheOneThatKeepsIt) {
  struct Case {
    const char* name;
    std::string stored_under;
    bool old_reachable;
    bool new_reachable;
    std::string error;          // empty: the key loads
    std::string protector_after;
  };
  // A "dpapi" key has no match in the lookup, which returns nullptr, so the load fails with the
  // unknown-protector message. When the preferred protector cannot wrap, the load still succeeds
  // and the row stays under "old".
  const std::vector<Case> cases = {
      {"moves", "old", true, true, "", "new"},
      {"the keeper cannot be reached", "old", false, true,
       "加密错误: 无法读取保险库主密钥: 加密错误: old 不可用", "old"},
      {"the preferred one cannot take it", "old", true, false, "", "old"},
      {"a protector nobody knows", "dpapi", true, true,
       "加密错误: 无法读取保险库主密钥: 加密错误: 未知的密钥保护方式 dpapi", "dpapi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM vault_key");
    NamedProtector keeper(c.stored_under);
    NamedProtector preferred("new");
    {
      auto db = open();
      ASSERT_TRUE(load_or_create_data_key(db, keeper));
    }
    const Bytes before = wrapped_key();
    keeper.reachable = c.old_reachable;
    preferred.reachable = c.new_reachable;
    // Turns a stored protector name into a fresh instance; only "old" is known, and it is built
    // with the case's reachability, because keeper itself is not what the load uses.
    const ProtectorLookup lookup = [&](std::string_view name) -> std::unique_ptr<platform::KeyProtector> {
      if (name != "old") return nullptr;
      auto p = std::make_unique<NamedProtector>("old");
      p->reachable = c.old_reachable;
      return p;
    };
    auto db = open();
    // preferred is the protector asked for now; the name stored in the row decides which one
    // unwraps.
    auto loaded = load_or_create_data_key(db, preferred, lookup);
    auto st = db.prepare("SELECT protector FROM vault_key");
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(st->text(0), c.protector_after);
    if (!c.error.empty()) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().display(), c.error);
      EXPECT_EQ(wrapped_key(), before);
      EXPECT_EQ(preferred.protects, 0) << "never a new key";
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().display();
    // The same key, under whichever protector keeps it now.
    NamedProtector now(c.protector_after);
    // Loading again through whichever protector now keeps the key must give back the same bytes.
    auto again = load_or_create_data_key(db, now, lookup);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(crypto::equal_constant_time(loaded->view(), again->view()));
  }
}

// Several processes starting on one new database at the same moment must all end up
// with the single stored key; a start that lost the race uses the winner's key.
TEST_F(VaultTest, RacingFirstStartsAgreeOnOneKey) {
  // Removes the database together with its WAL and shared-memory files, so every thread meets a
  // file that does not exist yet.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file_.string() + suffix);
  constexpr int kStarts = 6;
  // Each slot starts as an error, so a thread that never stored its result fails the check below.
  std::vector<Result<DataKey>> keys(kStarts, errors::internal("not run"));
  std::barrier gate(kStarts);
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.emplace_back([&, i] {
      auto db = Database::open(file_);
      auto protector = platform::default_key_protector();
      // All six connections and protectors exist before any migration starts, so the migrations
      // overlap as far as possible.
      gate.arrive_and_wait();
      Status migrated = db ? open_and_migrate(*db) : Status(tl::unexpected(db.error()));
      // Line the key loads up again, so that they meet on the empty key table.
      gate.arrive_and_wait();
      keys[i] = migrated ? load_or_create_data_key(*db, *protector) : tl::unexpected(migrated.error());
    });
  }
  for (auto& t : starts) t.join();

  // The key left in the table must equal every thread's key, so no start that lost the race kept a
  // key of its own.
  auto stored = load();
  ASSERT_TRUE(stored) << stored.error().display();
  for (const auto& key : keys) {
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_TRUE(crypto::equal_constant_time(key->view(), stored->view()));
  }
}

}  // namespace
}  // namespace vorpex::store
