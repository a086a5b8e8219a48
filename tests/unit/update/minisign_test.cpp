// Our minisign verification against signatures made by Debian's minisign with a key pair
// made for the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rig/update_source.hpp"
#include "rig/workdir.hpp"
#include "update/minisign.hpp"

namespace vorpex::update::minisign {
namespace {

namespace fs = std::filesystem;

// The suite creates one instance directory, two key pairs and a payload file of 100,000 'v' bytes
// followed by "end", all shared through static members. SetUpTestSuite must therefore finish
// before any helper runs. signature() signs the payload with a fixed trusted comment, and either
// the prehashed or the legacy form can be requested. The tests then check that verify accepts both
// forms and names the part of the signature an alteration breaks.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto dir = rig::instance_dir("minisign");
    ASSERT_TRUE(dir) << dir.error();
    dir_ = *dir;
    auto key = rig::MinisignKey::generate(dir_, "signer");
    ASSERT_TRUE(key) << key.error();
    auto other = rig::MinisignKey::generate(dir_, "other");
    ASSERT_TRUE(other) << other.error();
    key_ = *key;
    other_ = *other;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before anything signs it.
    std::ofstream(dir_ / "payload.bin", std::ios::binary) << std::string(100'000, 'v') << "end";
  }

  // On a parse failure this records a failed expectation and returns a default key, so a case
  // table can still be built.
  static PublicKey public_key(const rig::MinisignKey& k) {
    auto parsed = parse_public_key(k.pubkey_base64);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(PublicKey{});
  }
  static std::string signature(const rig::MinisignKey& k, bool legacy = false) {
    auto sig = k.sign(dir_ / "payload.bin", "timestamp:1 file:payload.bin", legacy);
    EXPECT_TRUE(sig) << sig.error();
    return sig.value_or("");
  }
  static Bytes payload() {
    std::ifstream in(dir_ / "payload.bin", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  static inline fs::path dir_;
  static inline rig::MinisignKey key_, other_;
};

// verify must accept both the prehashed and the legacy form under the signer's key.
TEST_F(MinisignTest, AcceptsWhatMinisignSigned) {
  for (bool legacy : {false, true}) {
    const auto sig = signature(key_, legacy);
    // "Ed" and "ED" begin the signature line's Base64 with "RW" and "RU".
    EXPECT_NE(sig.find(legacy ? "\nRW" : "\nRU"), std::string::npos) << sig;
    auto verified = verify(public_key(key_), sig, payload());
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
  }
}

TEST_F(MinisignTest, RefusesEveryAlteration) {
  const auto sig = signature(key_);
  // 18 is the length of "\ntrusted comment: ", so trusted indexes the first character of the
  // comment text.
  const auto trusted = sig.find("\ntrusted comment: ") + 18;
  auto other_bytes = payload();
  other_bytes.back() ^= 1;
  auto edited_comment = sig;
  // Nine characters, "timestamp", become "timestamp:2", which changes the signed comment.
  edited_comment.replace(trusted, 9, "timestamp:2");
  const auto second_line = sig.find('\n') + 1;
  auto wrapped = sig;
  wrapped.insert(second_line + 40, "\n");
  struct Case {
    const char* what;
    std::string signature;
    Bytes data;
    PublicKey key;
    const char* reason;
  };
  const Case cases[] = {
      {"other bytes", sig, other_bytes, public_key(key_), "does not match the file"},
      {"other key", sig, payload(), public_key(other_), "another key"},
      {"other key with this key's id", sig, payload(),
       [&] {
         auto k = public_key(other_);
         k.key_id = public_key(key_).key_id;
         return k;
       }(),
       "does not match the file"},
      {"edited trusted comment", edited_comment, payload(), public_key(key_), "trusted comment"},
      {"cut", sig.substr(0, sig.size() - 20), payload(), public_key(key_), "global signature"},
      {"cut inside the signature line", sig.substr(0, second_line + 30), payload(), public_key(key_), "four lines"},
      {"wrapped", wrapped, payload(), public_key(key_), "four lines"},
      {"empty", "", payload(), public_key(key_), "four lines"},
  };
  // Each case alters one thing, and the error must contain the reason naming what broke.
  for (const auto& c : cases) {
    auto verified = verify(c.key, c.signature, c.data);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_NE(verified.error().find(c.reason), std::string::npos) << c.what << ": " << verified.error();
  }
}

TEST_F(MinisignTest, ReadsOnlyPublicKeyFiles) {
  EXPECT_TRUE(parse_public_key(key_.pubkey_base64));
  // The third string is valid Base64 but is not accepted as a public key.
  for (std::string_view bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldR"}) {
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorpex::update::minisign
