// Host and Origin rules, tokens, and the raw-body metadata reader.
#include <gtest/gtest.h>

#include "bridge/http_checks.hpp"
#include "bridge/raw_body.hpp"
#include "core/base64.hpp"

namespace vorpex::bridge {
namespace {

// Table-driven tests of the bridge's request checks. Against listener port 4000, host_allowed
// accepts only a bare loopback host with that exact port and origin_allowed only the http origin
// with it; another port, a missing port, a foreign host, a suffixed host, https, "null" and the
// empty string fail both. Tokens from make_token are 64 characters, differ between calls and match
// only whole. read_meta runs its checks in a fixed order, so each case fails at the first check it
// breaks.
TEST(HttpChecks, OnlyThisListenerIsAcceptedAsHostAndOrigin) {
  struct Case {
    std::string_view value;
    bool host, origin;
  };
  const Case cases[] = {
      {"127.0.0.1:4000", true, false},       {"localhost:4000", true, false},
      {"http://127.0.0.1:4000", false, true}, {"http://localhost:4000", false, true},
      {"127.0.0.1:4001", false, false},      {"127.0.0.1", false, false},
      {"evil.example:4000", false, false},   {"http://127.0.0.1:4000.evil.example", false, false},
      {"https://127.0.0.1:4000", false, false}, {"null", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_allowed(c.value, 4000), c.host) << c.value;
    EXPECT_EQ(origin_allowed(c.value, 4000), c.origin) << c.value;
  }
}

TEST(HttpChecks, TokensAreLongRandomAndComparedWhole) {
  const auto a = make_token(), b = make_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(token_matches(a, a));
  // A prefix of the token is refused, so the comparison covers the full length.
  EXPECT_FALSE(token_matches(a.substr(0, 63), a));
  // Two empty strings do not match, so an empty token never authorizes.
  EXPECT_FALSE(token_matches("", ""));
  EXPECT_TRUE(bearer_matches("Bearer " + a, a));
  // The scheme is matched case-sensitively: lowercase bearer is refused.
  EXPECT_FALSE(bearer_matches("bearer " + a, a));
}

TEST(RawBody, MetadataChecksRunInOrder) {
  const std::string good = base64::encode(as_bytes(R"({"sessionId":"s","path":"/etc/hosts"})"));
  struct Case {
    std::optional<std::string> header;
    std::string content_type;
    std::string expected;  // empty: accepted
  };
  const Case cases[] = {
      {std::nullopt, "application/octet-stream", "参数错误: 缺少 x-vorpex-meta 请求头"},
      {"e30=\x01", "application/octet-stream", "参数错误: x-vorpex-meta 请求头不是合法文本"},
      {"e30=\xE4\xBD\xA0", "application/octet-stream", "参数错误: x-vorpex-meta 请求头不是合法文本"},
      {"e30", "application/octet-stream", "参数错误: 请求元数据 base64 解码失败: invalid length 3"},
      {"e3!=", "application/octet-stream", "参数错误: 请求元数据 base64 解码失败: invalid byte 33 at offset 2"},
      {base64::encode(as_bytes("{\"a\":")), "application/octet-stream", "参数错误: 请求元数据解析失败: "},
      {base64::encode(as_bytes("[1,2]")), "application/octet-stream", "参数错误: 请求元数据解析失败: "},
      {good, "application/json", "参数错误: 文件内容必须以二进制 body 传递"},
      {good, "Application/JSON; charset=utf-8", "参数错误: 文件内容必须以二进制 body 传递"},
      {good, "application/octet-stream", ""},
      {good, "", ""},
  };
  for (const auto& c : cases) {
    // The body is always "bytes"; only the header and content type vary between cases.
    RawRequest raw{c.header, c.content_type, "bytes"};
    auto meta = read_meta(&raw);
    // Rejected cases compare only a prefix, since the decoder's parse message follows it.
    if (c.expected.empty()) {
      ASSERT_TRUE(meta.has_value()) << meta.error().display();
      EXPECT_EQ((*meta)["path"], "/etc/hosts");
    } else {
      ASSERT_FALSE(meta.has_value()) << c.expected;
      EXPECT_TRUE(meta.error().display().starts_with(c.expected)) << meta.error().display();
    }
  }
  // A null request gives the same error as a missing header.
  EXPECT_EQ(read_meta(nullptr).error().display(), "参数错误: 缺少 x-vorpex-meta 请求头");
}

}  // namespace
}  // namespace vorpex::bridge
