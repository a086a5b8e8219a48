// Terminal character sets: host encoding names, output decoding across arbitrary read
// boundaries, and input encoding into GBK and Big5, against the real converters.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/code_page.hpp"
#include "session/encoding.hpp"

namespace vorpex::session {
namespace {

// Chinese test text in the two code pages: 中 = D6 D0 / A4 A4, 文 = CE C4 / A4 E5.
constexpr std::string_view kZhong = "中";
constexpr std::string_view kWen = "文";

TEST(TerminalEncoding, NamesAreTrimmedAndCaseInsensitive) {
  const std::pair<std::string_view, TerminalEncoding> cases[] = {
      {"gbk", TerminalEncoding::gbk},     {" GB18030 ", TerminalEncoding::gbk},
      {"GB2312", TerminalEncoding::gbk},  {"cp936", TerminalEncoding::gbk},
      {"\t936\n", TerminalEncoding::gbk}, {"Big5", TerminalEncoding::big5},
      {"CP950", TerminalEncoding::big5},  {"950", TerminalEncoding::big5},
      {"utf8", TerminalEncoding::utf8},   {"UTF-8", TerminalEncoding::utf8},
      {"latin1", TerminalEncoding::utf8}, {"", TerminalEncoding::utf8},
      {"   ", TerminalEncoding::utf8},    {"big5-hkscs", TerminalEncoding::utf8},
      {"g bk", TerminalEncoding::utf8},
  };
  for (auto [name, expected] : cases) EXPECT_EQ(terminal_encoding(name), expected) << '"' << name << '"';
}

// The strictness the output decoder relies on: a run that stops inside a character or
// holds an invalid sequence is refused as a whole, never partly decoded.
TEST(CodePage, DecodingIsStrict) {
  using platform::CodePage;
  struct Case {
    CodePage page;
    std::string_view bytes;
    std::optional<std::string_view> text;
  };
  const Case cases[] = {
      {CodePage::gbk, "", ""},
      {CodePage::gbk, "ls\r\n\xD6\xD0\xCE\xC4", "ls\r\n中文"},
      {CodePage::gbk, "\xD6", std::nullopt},
      {CodePage::gbk, "ab\xD6\xD0\xCE", std::nullopt},
      {CodePage::gbk, "\xD6\xD0\xFF", std::nullopt},
      {CodePage::gbk, "\x81\x7F", std::nullopt},
      {CodePage::big5, "\xA4\xA4\xA4\xE5", "中文"},
      {CodePage::big5, "\xA3\xE1", "€"},
      {CodePage::big5, "\xA4", std::nullopt},
      {CodePage::big5, "\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = platform::decode_code_page(c.page, as_bytes(c.bytes));
    EXPECT_EQ(text, c.text) << static_cast<unsigned>(c.page) << ": " << testing::PrintToString(c.bytes);
  }
}

struct DecodeCase {
  const char* name;
  TerminalEncoding encoding;
  std::vector<std::string> reads;
  std::vector<std::string> shown;  // what each read yields, in order
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class OutputDecoderTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(OutputDecoderTest, ShowsEachReadAsExpected) {
  const auto& c = GetParam();
  ASSERT_EQ(c.reads.size(), c.shown.size());
  OutputDecoder decoder(c.encoding);
  for (std::size_t i = 0; i < c.reads.size(); ++i)
    EXPECT_EQ(decoder.feed(as_bytes(c.reads[i])), c.shown[i]) << "read " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, OutputDecoderTest,
    testing::Values(
        DecodeCase{"Utf8PassesThroughUntouched", TerminalEncoding::utf8,
                   {"\xE4\xB8", "\xAD\xFF", ""}, {"\xE4\xB8", "\xAD\xFF", ""}},
        DecodeCase{"GbkCharacterSplitBetweenReadsShowsOnceIntact", TerminalEncoding::gbk,
                   {"\xD6", "\xD0"}, {"", std::string(kZhong)}},
        DecodeCase{"GbkSplitInsideLongerReads", TerminalEncoding::gbk,
                   {"ab\xD6", "\xD0\xCE", "\xC4\r\n"}, {"ab", std::string(kZhong), std::string(kWen) + "\r\n"}},
        // Code page 936 maps the single byte 0x80 to the euro sign, and glibc's GBK
        // table does the same: it is a character of its own, shown at once.
        DecodeCase{"GbkLone0x80IsTheEuroSignAtOnce", TerminalEncoding::gbk, {"\x80"}, {"€"}},
        DecodeCase{"GbkLone0xFFIsShownRawAtOnce", TerminalEncoding::gbk,
                   {"\xFF", "\xD6\xD0"}, {"\xFF", std::string(kZhong)}},
        // 0xFF can never start a character: holding it back would only make the next
        // read fail to decode as a whole.
        DecodeCase{"GbkTrailing0xFFIsNotHeldBack", TerminalEncoding::gbk,
                   {"ls\xFF", "\xD6\xD0"}, {"ls\xFF", std::string(kZhong)}},
        DecodeCase{"GbkInvalidByteInsideARunShowsTheRunRaw", TerminalEncoding::gbk,
                   {"\xD6\xD0\xFF\xCE\xC4", "ok"}, {"\xD6\xD0\xFF\xCE\xC4", "ok"}},
        DecodeCase{"GbkInvalidTrailByteInsideARunShowsTheRunRaw", TerminalEncoding::gbk,
                   {"a\x81\x7F\xD6\xD0"}, {"a\x81\x7F\xD6\xD0"}},
        DecodeCase{"GbkHeldLeadThatTheNextReadDoesNotCompleteIsShownRaw", TerminalEncoding::gbk,
                   {"\xD6", "\x7F\xFF"}, {"", "\xD6\x7F\xFF"}},
        DecodeCase{"Big5ChineseAcrossReads", TerminalEncoding::big5,
                   {"\xA4\xA4\xA4", "\xE5", "\xA3", "\xE1"}, {std::string(kZhong), std::string(kWen), "", "€"}},
        DecodeCase{"Big5Lone0xFFIsShownRawAtOnce", TerminalEncoding::big5, {"\xFF"}, {"\xFF"}},
        DecodeCase{"EmptyReadWhileHoldingKeepsTheByte", TerminalEncoding::big5,
                   {"\xA4", "", "\xA4"}, {"", "", std::string(kZhong)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the read boundaries, valid output arrives exactly once and intact.
TEST(OutputDecoder, LongMixedRunSurvivesEverySplit) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + ": 中文终端 ¥ 測試 €\r\n\x1b[0m";
  for (auto encoding : {TerminalEncoding::gbk, TerminalEncoding::big5}) {
    // Characters missing from a page turn into '?' on the way in; compare with what
    // the page can express.
    const Bytes encoded = encode_input(encoding, as_bytes(text));
    const std::string expected = OutputDecoder(encoding).feed(encoded);
    ASSERT_NE(expected.find("中"), std::string::npos);
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u, 4096u}) {
      OutputDecoder decoder(encoding);
      std::string shown;
      for (std::size_t at = 0; at < encoded.size(); at += chunk)
        shown += decoder.feed(ByteView(encoded).subspan(at, std::min(chunk, encoded.size() - at)));
      EXPECT_EQ(shown, expected) << "chunk " << chunk;
    }
  }
}

TEST(EncodeInput, ConvertsTypedTextIntoTheHostsCharacterSet) {
  struct Case {
    TerminalEncoding encoding;
    std::string_view typed;
    std::string_view sent;
  };
  const Case cases[] = {
      {TerminalEncoding::utf8, "中\xFF", "中\xFF"},
      {TerminalEncoding::gbk, "", ""},
      {TerminalEncoding::gbk, "ls 中文\r", "ls \xD6\xD0\xCE\xC4\r"},
      {TerminalEncoding::gbk, "€", "\x80"},
      {TerminalEncoding::big5, "中文", "\xA4\xA4\xA4\xE5"},
      {TerminalEncoding::big5, "€", "\xA3\xE1"},
      // Text the page cannot represent still sends the replacement, one per character.
      {TerminalEncoding::big5, "a😀b", "a?b"},
      {TerminalEncoding::big5, "这们", "??"},
      {TerminalEncoding::gbk, "😀😀", "??"},
      // Invalid UTF-8 becomes U+FFFD first, which neither page has.
      {TerminalEncoding::gbk, "a\xFF\xFE" "b", "a??b"},
      {TerminalEncoding::big5, "\xE4\xB8", "?"},
  };
  for (const auto& c : cases) {
    const Bytes sent = encode_input(c.encoding, as_bytes(c.typed));
    EXPECT_EQ(as_text(sent), c.sent) << testing::PrintToString(c.typed);
  }
}

// Every I/O thread converts for its own sessions at the same time.
TEST(CodePage, ConvertsOnManyThreadsAtOnce) {
  const std::string text = "中文 ok € 測試";
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const auto encoding = t % 2 ? TerminalEncoding::big5 : TerminalEncoding::gbk;
      for (int i = 0; i < 2000; ++i) {
        OutputDecoder decoder(encoding);
        if (decoder.feed(encode_input(encoding, as_bytes(text))) != text) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace vorpex::session
