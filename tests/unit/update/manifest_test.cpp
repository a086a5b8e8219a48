// Version precedence, the date's rendering and the manifest's failure rules.
#include <gtest/gtest.h>

#include "update/manifest.hpp"

namespace vorpex::update {
namespace {

// These tests check that Version::parse and compare follow semantic-version precedence and that
// render_date reformats RFC 3339 timestamps. They also check that parse_manifest reports the first
// rule a body breaks as a kind string plus a message, for the linux-x86_64 target. Messages are
// compared by prefix, because some carry the JSON parser's own text after a fixed lead.
TEST(Version, OrdersBySemanticVersionPrecedence) {
  // Each is older than the next.
  const char* ascending[] = {"0.9.9",        "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",   "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",        "1.2.10",           "1.10.0",        "2.0.0"};
  // Only neighbours are compared, in both directions, so each step of the chain must be strictly
  // ordered.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = Version::parse(ascending[i]), b = Version::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // A leading "v" and "+build" metadata take no part in the comparison.
  EXPECT_TRUE(compare(*Version::parse("v1.3.0"), *Version::parse("1.3.0+build.7")) == 0);
  // Rejected: too few or too many parts, a leading zero, a non-numeric part, an empty pre-release,
  // a numeric pre-release with a leading zero, and an empty identifier.
  for (const char* bad : {"", "1.3", "1.3.0.1", "01.3.0", "1.3.x", "1.3.0-", "1.3.0-01", "1.3.0-a..b"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
}

// The hour loses its leading zero, and the fraction keeps at least one digit with trailing zeros
// dropped (.250 becomes .25). The offset gains seconds, and a lowercase "t" is accepted. A bare
// date, hour 25 and a timestamp with no offset are refused.
TEST(RenderDate, ShowsDateTimeAndOffsetWithSeconds) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-07T09:05:00Z", "2025-03-07 9:05:00.0 +00:00:00"},
      {"2025-03-07T19:05:09.250Z", "2025-03-07 19:05:09.25 +00:00:00"},
      {"2025-03-07T00:00:00.000+08:00", "2025-03-07 0:00:00.0 +08:00:00"},
      {"2025-12-31t23:59:59-05:30", "2025-12-31 23:59:59.0 -05:30:00"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(render_date(in), out) << in;
  for (const char* bad : {"", "2025-03-07", "2025-03-07T25:00:00Z", "yesterday", "2025-03-07T09:05:00"})
    EXPECT_FALSE(render_date(bad)) << bad;
}

// Each body breaks one rule, in order: unparsable JSON, not an object, no version, no platforms, a
// version that is not semantic. Last is no usable target entry, which also covers an entry lacking
// either url or signature.
TEST(Manifest, AppliesTheFailureRulesInOrder) {
  struct Case {
    const char* body;
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {"<html>", "json", "版本清单 JSON 无法解析："},
      {"[1]", "json", "版本清单 JSON 无法解析：the manifest is not a JSON object"},
      {R"({"platforms":{}})", "json", "版本清单 JSON 无法解析：missing field `version`"},
      {R"({"version":"1.4.0"})", "json", "版本清单 JSON 无法解析：missing field `platforms`"},
      {R"({"version":"soon","platforms":{}})", "json", "版本清单 JSON 无法解析：`version` is not a semantic version"},
      {R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", "target",
       "版本清单里没有 linux-x86_64 条目"},
      {R"({"version":"1.4.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "target",
       "版本清单里没有 linux-x86_64 条目"},
      {R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"u"}}})", "target", "版本清单里没有 linux-x86_64 条目"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_manifest(c.body, "linux-x86_64");
    ASSERT_FALSE(parsed) << c.body;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.body;
    EXPECT_TRUE(parsed.error().message.starts_with(c.message)) << c.body << ": " << parsed.error().message;
  }
}

// Reading a complete manifest fills every field, and pub_date comes back in render_date's form.
TEST(Manifest, ReadsTheEntryAndTheOptionalParts) {
  auto full = parse_manifest(
      R"({"version":"1.4.0","notes":"修复","pub_date":"2025-03-07T09:05:00Z","platforms":{"linux-x86_64":{"url":"https://h/f","signature":"c2ln"}}})",
      "linux-x86_64");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->version, "1.4.0");
  EXPECT_EQ(full->notes, "修复");
  EXPECT_EQ(full->date, "2025-03-07 9:05:00.0 +00:00:00");
  EXPECT_EQ(full->url, "https://h/f");
  EXPECT_EQ(full->signature, "c2ln");
  // Missing notes and an unreadable date never fail a check.
  auto bare = parse_manifest(
      R"({"version":"1.4.0","pub_date":"someday","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      "linux-x86_64");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->notes, "");
  // An unreadable pub_date leaves date empty instead of failing the parse.
  EXPECT_FALSE(bare->date);
}

}  // namespace
}  // namespace vorpex::update
