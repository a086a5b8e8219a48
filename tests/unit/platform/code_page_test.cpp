// Code pages 936 and 950 both ways against this system's converters: iconv on Linux, the
// Windows converters on Windows. Both builds run this same table, so the two systems are
// held to the same results.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.hpp"

namespace vorpex::platform {
namespace {

std::string page_name(CodePage page) { return page == CodePage::gbk ? "936" : "950"; }

// Decoding is strict: a run that ends inside a character or holds an invalid sequence is
// refused as a whole.
TEST(CodePageConversion, DecodesStrictly) {
  struct Case {
    CodePage page;
    std::string_view bytes;
    std::optional<std::string_view> text;
  };
  const Case cases[] = {
      {CodePage::gbk, "", ""},
      {CodePage::gbk, "ls\r\n\xD6\xD0\xCE\xC4", "ls\r\n中文"},
      {CodePage::gbk, "\x80", "€"},
      {CodePage::gbk, "\xA3\xA4", "￥"},
      {CodePage::gbk, "\xD6", std::nullopt},
      {CodePage::gbk, "ab\xD6\xD0\xCE", std::nullopt},
      {CodePage::gbk, "\xD6\xD0\xFF", std::nullopt},
      {CodePage::gbk, "\x81\x7F", std::nullopt},
      {CodePage::gbk, "\xFF", std::nullopt},
      {CodePage::big5, "", ""},
      {CodePage::big5, "\xA4\xA4\xA4\xE5 ok", "中文 ok"},
      {CodePage::big5, "\xB4\xFA\xB8\xD5", "測試"},
      {CodePage::big5, "\xA3\xE1", "€"},
      {CodePage::big5, "\xA4", std::nullopt},
      {CodePage::big5, "\xA4\xA4\xA4", std::nullopt},
      {CodePage::big5, "\xA4\x20", std::nullopt},
      {CodePage::big5, "\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_code_page(c.page, as_bytes(c.bytes)), c.text)
        << page_name(c.page) << ": " << testing::PrintToString(c.bytes);
  }
}

// Characters a page cannot represent become one '?' each, whatever their UTF-8 length.
TEST(CodePageConversion, EncodesWithOneReplacementPerMissingCharacter) {
  struct Case {
    CodePage page;
    std::string_view text;
    std::string_view bytes;
  };
  const Case cases[] = {
      {CodePage::gbk, "", ""},
      {CodePage::gbk, "ls 中文\r", "ls \xD6\xD0\xCE\xC4\r"},
      {CodePage::gbk, "€", "\x80"},
      {CodePage::gbk, "a😀b", "a?b"},
      {CodePage::gbk, "😀😀", "??"},
      {CodePage::big5, "中文", "\xA4\xA4\xA4\xE5"},
      {CodePage::big5, "€", "\xA3\xE1"},
      {CodePage::big5, "这们", "??"},
      {CodePage::big5, "a😀b", "a?b"},
  };
  for (const auto& c : cases) {
    auto bytes = encode_code_page(c.page, c.text);
    ASSERT_TRUE(bytes.has_value()) << page_name(c.page);
    EXPECT_EQ(as_text(*bytes), c.bytes) << page_name(c.page) << ": " << c.text;
  }
}

// Every cut of an encoded text decodes to its text up to the cut when the cut falls between
// characters, and is refused when it splits one.
TEST(CodePageConversion, ACutInsideACharacterIsRefusedAndABoundaryIsNot) {
  const std::vector<std::string_view> characters = {"l", "s", " ", "中", "文", "€", " ", "測", "試", "\r", "\n"};
  for (CodePage page : {CodePage::gbk, CodePage::big5}) {
    Bytes encoded;
    std::vector<std::size_t> boundaries = {0};
    std::vector<std::string> prefixes = {""};
    for (auto character : characters) {
      auto bytes = encode_code_page(page, character);
      ASSERT_TRUE(bytes.has_value());
      ASSERT_NE(as_text(*bytes), "?") << page_name(page) << " lacks " << character;
      encoded.insert(encoded.end(), bytes->begin(), bytes->end());
      boundaries.push_back(encoded.size());
      prefixes.push_back(prefixes.back() + std::string(character));
    }
    std::size_t next = 0;
    for (std::size_t cut = 0; cut <= encoded.size(); ++cut) {
      auto text = decode_code_page(page, ByteView(encoded).first(cut));
      if (cut == boundaries[next]) {
        EXPECT_EQ(text, prefixes[next]) << page_name(page) << " cut at " << cut;
        ++next;
      } else {
        EXPECT_EQ(text, std::nullopt) << page_name(page) << " cut at " << cut;
      }
    }
  }
}

}  // namespace
}  // namespace vorpex::platform
