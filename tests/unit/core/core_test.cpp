// The core's building blocks: error texts, Base64, crypto vectors, text repair, the
// breakable lock and the log filter.
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/locked.hpp"
#include "core/log.hpp"
#include "core/os_text.hpp"
#include "core/strings.hpp"

namespace vorpex {
namespace {

// Turns hex into bytes two digits at a time, so "cafe" gives {0xCA, 0xFE}. The i + 1 < size bound
// drops a trailing odd digit, and std::stoi throws on a pair that is not hex.
Bytes unhex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Each kind puts its own label before the message. The cancelled row, with an empty message, shows
// the label alone.
TEST(AppError, EveryKindHasItsDisplayText) {
  using K = AppError::Kind;
  const std::pair<AppError, std::string_view> cases[] = {
      {{K::database, "no such table: x"}, "数据库错误: no such table: x"},
      {{K::crypto, "c"}, "加密错误: c"},
      {{K::connection, "c"}, "连接错误: c"},
      {{K::authentication, "c"}, "认证失败: c"},
      {{K::host_key, "c"}, "主机密钥校验失败: c"},
      {{K::transfer, "c"}, "文件传输错误: c"},
      {{K::parameter, "c"}, "参数错误: c"},
      {{K::not_found, "会话 t 不存在"}, "未找到: 会话 t 不存在"},
      {{K::cancelled, ""}, "操作被取消"},
      {{K::internal, "c"}, "内部错误: c"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(Base64, MatchesTheStandardVectorsAndRejectsSloppyInput) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    // Padding is on by default, so every output length is a multiple of 4; "f" gives two symbols
    // plus "==".
    EXPECT_EQ(base64::encode(as_bytes(plain)), encoded);
    auto decoded = base64::decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(as_text(*decoded), plain);
  }
  // With false the padding is left off: "fo" encodes to three symbols and no "=".
  EXPECT_EQ(base64::encode(as_bytes("fo"), false), "Zm8");
  // The bytes 0xFB 0xFF reach the alphabet's last two symbols, which must be '+' and '/'.
  EXPECT_EQ(base64::encode(Bytes{0xFB, 0xFF}), "+/8=");

  // Decoding is strict: the length must be a multiple of 4 (3 and 5 fail), and a bad byte is
  // reported by its code and offset. 33 is '!', 61 is '=' and 118 is 'v'. Padding is refused at
  // offset 1 and in the middle of the text. "Zm9=" fails because its last symbol carries nonzero
  // bits below the final byte.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"Zm8", "invalid length 3"},
      {"Zm9v!A==", "invalid byte 33 at offset 4"},
      {"Z===", "invalid byte 61 at offset 1"},
      {"Zm=v", "invalid byte 118 at offset 3"},
      {"Zm8=Zm8=", "invalid byte 61 at offset 3"},
      {"Zm9=", "invalid last symbol at offset 2"},  // stray bits below the last byte
      {"Zm9v\n", "invalid length 5"},
  };
  for (auto [text, why] : bad) {
    auto r = base64::decode(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), why) << text;
  }
}

// SHA-256 of "abc" and of empty input are the standard vectors.
TEST(Crypto, Sha256AndAesGcmMatchPublishedVectors) {
  EXPECT_EQ(crypto::hex(crypto::sha256(as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(crypto::hex(crypto::sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // NIST GCM test case 16 (AES-256, 60-byte plaintext, 20-byte associated data).
  const Bytes key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const Bytes nonce = unhex("cafebabefacedbaddecaf888");
  const Bytes aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const Bytes plain = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  const std::string expected =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b";
  // The sealed output is the ciphertext followed by the 16-byte tag: 60 + 16 = 76 bytes, which is
  // the 152 hex digits expected.
  auto sealed = crypto::aes256gcm_seal(key, nonce, aad, plain);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(crypto::hex(*sealed), expected);

  auto opened = crypto::aes256gcm_open(key, nonce, aad, *sealed);
  ASSERT_TRUE(opened.has_value());
  // The opened plaintext is reached through view() and compared element by element with the input.
  EXPECT_TRUE(std::equal(opened->view().begin(), opened->view().end(), plain.begin(), plain.end()));

  auto tampered = *sealed;
  // Flipping the lowest bit of the last tag byte must make authentication fail.
  tampered.back() ^= 1;
  EXPECT_FALSE(crypto::aes256gcm_open(key, nonce, aad, tampered).has_value());
  // Different associated data fails as well, even with the right key, nonce and ciphertext.
  EXPECT_FALSE(crypto::aes256gcm_open(key, nonce, as_bytes("other"), *sealed).has_value());
  // 15 bytes is shorter than the 16-byte tag alone and is rejected.
  EXPECT_FALSE(crypto::aes256gcm_open(key, nonce, aad, ByteView(*sealed).first(15)).has_value());
  // A 31-byte key is refused instead of being used.
  EXPECT_FALSE(crypto::aes256gcm_seal(ByteView(key).first(31), nonce, aad, plain).has_value());
}

TEST(Text, CountsAndRepairsUtf8) {
  // Counts code points, not bytes: 'a', '中' and '😀' take 1 + 3 + 4 = 8 bytes but count as 3.
  EXPECT_EQ(text::utf8_chars("a中😀").size(), 3u);
  // Bad input becomes U+FFFD (EF BF BD), but the number of replacements differs by case. The cut
  // two-byte prefix gives one, the overlong form two, and the encoded surrogate three, one per
  // byte.
  const std::pair<std::string_view, std::string_view> repairs[] = {
      {"plain", "plain"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},                     // cut multi-byte character
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},               // a byte that never starts a character
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong form
  };
  for (auto [in, out] : repairs) EXPECT_EQ(text::to_valid_utf8(in), out);
  EXPECT_EQ(text::trim(" \t x y \n"), "x y");
  EXPECT_EQ(text::trim("   "), "");
  // Only A to Z are lowered; multi-byte letters such as Ä stay as they are.
  EXPECT_EQ(text::ascii_lower("Host ÄÖ.JSON"), "host ÄÖ.json");
}

// Non-ASCII names survive the trip through a path, whatever the system's code page, and a
// failure that left errno at 0 still reads as a failure.
TEST(OsText, PathsKeepTheirUtf8AndErrnoHasText) {
  const std::string name = "备份/Ünïcode 文件.txt";
  // The name carries a directory separator, so the round trip also keeps the split into parent and
  // filename.
  EXPECT_EQ(text::path_utf8(text::utf8_path(name)), name);
  EXPECT_EQ(text::path_utf8(text::utf8_path(name).filename()), "Ünïcode 文件.txt");
  EXPECT_EQ(text::errno_text(ENOENT), "No such file or directory");
  // errno 0 maps to the text of EIO, so a failure never reads as if nothing went wrong.
  EXPECT_EQ(text::errno_text(0), "Input/output error");
}

TEST(Locked, AHolderThatThrowsBreaksTheLockForGood) {
  // The second argument is the message carried by the internal error once the lock is broken.
  Locked<int> value(1, "数据库锁被占用");
  {
    // lock returns an expected-like value holding a guard; the double dereference reaches the int.
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 2;
  }
  // The guard is released while the exception unwinds the stack, and that leaves the lock broken.
  try {
    auto guard = value.lock();
    **guard = 3;
    throw std::runtime_error("bug in the middle of a change");
  } catch (const std::runtime_error&) {
  }
  auto again = value.lock();
  // From here on every lock fails, although the holder that threw is gone.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "内部错误: 数据库锁被占用");
}

TEST(LogFilter, DirectivesChooseLevelsByTheLongestTarget) {
  using L = log::Level;
  struct Case {
    std::string_view spec, target;
    L level;
    bool enabled;
  };
  // An empty spec enables only error. A bare target enables every level for that target and
  // nothing elsewhere. The longest matching target wins, so "vorpex::ssh=debug" beats the global
  // warn. "off" silences a target. An unreadable directive such as "nonsense=loud" leaves the
  // error default in place.
  const Case cases[] = {
      {"", "vorpex::ssh", L::error, true},
      {"", "vorpex::ssh", L::warn, false},
      {"info", "vorpex::store", L::info, true},
      {"info", "vorpex::store", L::debug, false},
      {"warn,vorpex::ssh=debug", "vorpex::ssh", L::debug, true},
      {"warn,vorpex::ssh=debug", "vorpex::store", L::info, false},
      {"vorpex::ssh", "vorpex::ssh", L::trace, true},
      {"vorpex::ssh", "vorpex::store", L::error, false},
      {"debug,vorpex::bridge=off", "vorpex::bridge", L::error, false},
      {"nonsense=loud", "vorpex", L::error, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(log::Filter::parse(c.spec).enabled(c.target, c.level), c.enabled) << c.spec << " " << c.target;

  // Text after "/" is a regular expression matched against the message; "hand.?shake" matches
  // "handshake".
  const auto filtered = log::Filter::parse("info/hand.?shake");
  EXPECT_TRUE(filtered.matches("handshake done"));
  EXPECT_FALSE(filtered.matches("connected"));
  EXPECT_TRUE(log::Filter::parse("info/([").matches("anything"));  // a bad pattern filters nothing
}

TEST(JsonText, WritesWhatTheDocumentSerializerWrites) {
  std::string every_ascii;
  // Covers every ASCII code, control characters, the quote and the backslash included, so every
  // escape must match the serializer's.
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  for (const std::string& s : {std::string(), every_ascii, std::string("服务器 🚀 \"q\" \\ end")}) {
    std::string out = "x";
    json_text::append_string(out, s);
    // The string is appended after the existing "x", not written over it.
    EXPECT_EQ(out, "x" + json::serialize(json::string(s))) << s;
  }
  // The minimum int64 cannot be negated without overflow, so its digits must come out without a
  // sign flip.
  for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-42}, std::numeric_limits<std::int64_t>::min()}) {
    std::string out;
    json_text::append(out, n);
    EXPECT_EQ(out, json::serialize(json::value(n)));
  }
  std::string out;
  // An empty optional is written as null.
  json_text::append(out, std::optional<std::string>());
  EXPECT_EQ(out, "null");
}

}  // namespace
}  // namespace vorpex
