// The Linux key protector on real files: the keyring it creates, the keyrings it must
// refuse, altered wrapped keys, and first uses racing to create the keyring.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.hpp"
#include "platform/key_protector.hpp"

namespace vorpex::platform {
namespace {

namespace fs = std::filesystem;

// Every unwrap failure in this file ends with this text, whatever its cause; the refused wraps
// checked below carry no such suffix.
const std::string kForeign = "该数据可能属于其他用户或已被篡改";

// Each test gets its own temporary root with XDG_CONFIG_HOME pointed inside it, so the protector's
// keyring lands in a fresh folder that TearDown removes along with everything else.
class KeyfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why it gets the string's own
    // writable buffer; the returned path becomes root_.
    std::string pattern = (fs::temp_directory_path() / "vorpex-keyfile-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    // The third argument 1 overwrites any value already set, so the tests never work in the
    // configuration folder the environment names.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }

  // The place the protector is expected to keep its keyring; the first test checks the folder's
  // and the file's modes after a wrap.
  fs::path folder() const { return root_ / "config" / "Vorpex"; }
  fs::path keyring() const { return folder() / "keyring"; }

  static std::string content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Keeps the permission bits plus setuid, setgid and sticky, so a regular file's mode compares
  // equal to 0600; a failing stat is reported and yields 0.
  static mode_t mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  fs::path root_;
};

TEST_F(KeyfileTest, WrapsWithAPrivateKeyringAndUnwrapsInAnotherProtector) {
  auto protector = default_key_protector();
  EXPECT_EQ(protector->name(), "keyfile");
  const Bytes key = crypto::random_bytes(32);

  auto wrapped = protector->protect(key);
  ASSERT_TRUE(wrapped) << wrapped.error().display();
  // 1 + 12 + 32 + 16 = 61 bytes: version byte 1, then 12 bytes the altered-key cases treat as the
  // nonce, 32 bytes as long as the key, and a 16-byte tag at the end.
  EXPECT_EQ(wrapped->size(), 1u + 12 + 32 + 16);
  EXPECT_EQ((*wrapped)[0], 1);
  // The clear key must not appear anywhere in the wrapped bytes.
  EXPECT_EQ(std::search(wrapped->begin(), wrapped->end(), key.begin(), key.end()), wrapped->end());

  // The first wrap creates the folder for the owner only (0700) and a 32-byte keyring that only
  // the owner may read and write (0600).
  EXPECT_EQ(mode(folder()), 0700u);
  EXPECT_EQ(mode(keyring()), 0600u);
  EXPECT_EQ(fs::file_size(keyring()), 32u);
  std::vector<std::string> names;
  // Nothing besides the keyring may remain in the folder, such as a file used while creating it.
  for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"keyring"});

  // A second wrap reuses the keyring and draws a fresh nonce.
  const std::string ring = content(keyring());
  auto again = protector->protect(key);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *wrapped);
  // The keyring's bytes are unchanged after the second wrap, so an existing keyring is read rather
  // than rewritten.
  EXPECT_EQ(content(keyring()), ring);

  // Each blob is unwrapped by a new protector, so unwrapping needs only the keyring file, not
  // state kept from the wrap.
  for (const Bytes& blob : {*wrapped, *again}) {
    auto back = default_key_protector()->unprotect(blob);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(Bytes(back->view().begin(), back->view().end()), key);
  }
}

TEST_F(KeyfileTest, RefusesAKeyringItCannotTrust) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string reason;  // empty: refused without saying why (a keyring, just not the one)
    bool needs_root = false;
  };
  // Each case spoils a freshly made keyring in one way; "another user's keyring" replaces it with
  // a new valid keyring, whose different key makes the unwrap fail with no stated reason.
  const std::vector<Case> cases = {
      {"readable by others", [](const fs::path& p) { fs::permissions(p, fs::perms(0644)); },
       "密钥文件 {} 权限过宽，应只允许本人读写（0600）"},
      {"writable by the group", [](const fs::path& p) { fs::permissions(p, fs::perms(0620)); },
       "密钥文件 {} 权限过宽，应只允许本人读写（0600）"},
      {"missing, as for a database copied from another user", [](const fs::path& p) { fs::remove(p); },
       "密钥文件 {} 不存在"},
      {"one byte too long", [](const fs::path& p) { std::ofstream(p, std::ios::app) << 'x'; }, "密钥文件 {} 长度异常"},
      {"a folder", [](const fs::path& p) { fs::remove(p), fs::create_directory(p); }, "密钥文件 {} 不是普通文件"},
      {"owned by another user", [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); },
       "密钥文件 {} 不属于当前用户", true},
      {"another user's keyring",
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_TRUE(default_key_protector()->protect(crypto::random_bytes(32)));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing the owner of a file needs the privilege to do so.
    if (c.needs_root && ::geteuid() != 0) continue;
    // Starting each case from no folder makes the wrap below create a new keyring, undoing the
    // previous case's damage.
    fs::remove_all(folder());
    auto wrapped = default_key_protector()->protect(crypto::random_bytes(32));
    ASSERT_TRUE(wrapped);
    c.spoil(keyring());
    // False only in the missing case; the check after unwrapping compares against it.
    const bool existed = fs::exists(keyring());

    std::string reason = c.reason;
    // Only the first {} is replaced with the keyring's path, which is all any reason holds.
    if (auto at = reason.find("{}"); at != std::string::npos) reason.replace(at, 2, keyring().string());
    auto back = default_key_protector()->unprotect(*wrapped);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().kind, AppError::Kind::crypto);
    // The displayed text is the crypto kind's prefix, the unwrap failure text, the reason in
    // full-width parentheses when there is one, then kForeign.
    EXPECT_EQ(back.error().display(),
              reason.empty() ? "加密错误: 密钥文件解密失败：" + kForeign
                             : "加密错误: 密钥文件解密失败（" + reason + "）：" + kForeign);
    EXPECT_EQ(fs::exists(keyring()), existed) << "unwrapping must never create or remove the keyring";

    // Skipped for the missing keyring and for the valid but different one, since neither is an
    // existing file refused for a stated reason.
    if (!reason.empty() && existed) {
      // Wrapping a new key neither uses nor replaces a keyring it refuses.
      const std::string before = fs::is_regular_file(keyring()) ? content(keyring()) : "";
      // The new wrap must fail with the same reason under the wrap failure text, without the
      // kForeign suffix.
      auto refused = default_key_protector()->protect(crypto::random_bytes(32));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().display(), "加密错误: 密钥文件加密失败：" + reason);
      // A folder in the keyring's place has no content to compare, so only a regular file is
      // checked for being left unchanged.
      if (fs::is_regular_file(keyring())) {
        EXPECT_EQ(content(keyring()), before);
      }
    }
  }
}

TEST_F(KeyfileTest, RefusesAlteredWrappedKeys) {
  auto protector = default_key_protector();
  auto wrapped = protector->protect(crypto::random_bytes(32));
  ASSERT_TRUE(wrapped);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> alter;
    std::string detail;
  };
  // Flipping a ciphertext or tag byte, or cutting the blob to its version byte and 4 nonce bytes,
  // gives no detail; version byte 2 or an empty blob is reported as an unknown data format.
  const std::vector<Case> cases = {
      {"ciphertext byte flipped", [](Bytes& b) { b[20] ^= 1; }, ""},
      {"tag byte flipped", [](Bytes& b) { b.back() ^= 0x80; }, ""},
      {"cut inside the nonce", [](Bytes& b) { b.resize(5); }, ""},
      {"unknown format version", [](Bytes& b) { b[0] = 2; }, "（未知的数据格式）"},
      {"empty", [](Bytes& b) { b.clear(); }, "（未知的数据格式）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes blob = *wrapped;
    c.alter(blob);
    auto back = protector->unprotect(blob);
    ASSERT_FALSE(back);
    // The detail, when present, sits between the failure text and the colon that precedes
    // kForeign.
    EXPECT_EQ(back.error().display(), "加密错误: 密钥文件解密失败" + c.detail + "：" + kForeign);
  }
}

// First uses racing to create the keyring must all end up wrapping with the one that
// was linked into place, whoever created it.
TEST_F(KeyfileTest, RacingFirstWrapsShareOneKeyring) {
  // Eight threads each wrap their own key, all starting at once against an empty configuration
  // folder.
  constexpr int kRacers = 8;
  std::vector<Bytes> keys;
  for (int i = 0; i < kRacers; ++i) keys.push_back(crypto::random_bytes(32));
  // Each slot starts as an error, so a thread that never stored its result fails the check below.
  std::vector<Result<Bytes>> wrapped(kRacers, errors::internal("not run"));
  std::barrier gate(kRacers);
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i) {
    racers.emplace_back([&, i] {
      // The protector is made before the barrier, so the threads race only inside protect, where
      // the keyring is created.
      auto protector = default_key_protector();
      gate.arrive_and_wait();
      wrapped[i] = protector->protect(keys[i]);
    });
  }
  for (auto& t : racers) t.join();

  // A fresh protector must unwrap every key, which holds only if all eight wrapped with the same
  // keyring.
  auto reader = default_key_protector();
  for (int i = 0; i < kRacers; ++i) {
    ASSERT_TRUE(wrapped[i]) << wrapped[i].error().display();
    auto back = reader->unprotect(*wrapped[i]);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(Bytes(back->view().begin(), back->view().end()), keys[i]);
  }
  // Only the keyring may remain, so no racer leaves a file of its own behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"keyring"});
}

}  // namespace
}  // namespace vorpex::platform
