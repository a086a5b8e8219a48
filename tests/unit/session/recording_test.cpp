// The asciicast lines and the recording writer on real files: characters cut between
// chunks, bytes that are not UTF-8, escaping, the size cap (the file stays whole lines and
// never crosses it, and the end is told once), and the file's private mode.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "session/asciicast.hpp"
#include "session/recording.hpp"

namespace vorpex::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ByteView bytes_of(std::string_view s) { return as_bytes(s); }

TEST(AsciicastTest, Utf8StreamJoinsCutCharactersAndRepairsBadBytes) {
  struct Case {
    std::vector<std::string> chunks;
    std::string expected;  // all feeds, then finish
  };
  const Case cases[] = {
      {{"a\xe4", "\xbd\xa0" "b"}, "a你b"},               // a three-byte character cut after its lead
      {{"\xe4\xbd", "\xa0"}, "你"},                      // … and before its last byte
      {{"\xf0\x9f", "\x98", "\x80!"}, "😀!"},            // a four-byte one over three chunks
      {{"x\xff", "y"}, "x\xef\xbf\xbdy"},                // a byte that never leads: U+FFFD at once
      {{"\xe4\xbd"}, "\xef\xbf\xbd"},                    // cut off by the end: U+FFFD, not lost
      {{"\x80" "z"}, "\xef\xbf\xbdz"},                   // a stray continuation byte
      {{"plain", " text"}, "plain text"},
  };
  for (const auto& c : cases) {
    asciicast::Utf8Stream stream;
    std::string out;
    for (const auto& chunk : c.chunks) out += stream.feed(bytes_of(chunk));
    out += stream.finish();
    EXPECT_EQ(out, c.expected) << c.chunks.size() << " chunks";
  }
  asciicast::Utf8Stream held;
  EXPECT_EQ(held.feed(bytes_of("ok\xe4\xbd")), "ok");  // nothing of the cut character yet
}

TEST(AsciicastTest, LinesAreJsonWithEscapedControlCharacters) {
  const std::string header = asciicast::header_line({120, 40, 1700000000, "web \"prod\""});
  ASSERT_TRUE(header.ends_with('\n'));
  const auto h = json::parse(header).as_object();
  EXPECT_EQ(h.at("version").as_int64(), 2);
  EXPECT_EQ(h.at("width").as_int64(), 120);
  EXPECT_EQ(h.at("height").as_int64(), 40);
  EXPECT_EQ(h.at("timestamp").as_int64(), 1700000000);
  EXPECT_EQ(h.at("title").as_string(), "web \"prod\"");

  const std::string text = "\x1b[31mred\x1b[0m\r\n\"q\" \\ 你";
  const std::string line = asciicast::output_line(1.5, text);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
  const auto event = json::parse(line).as_array();
  EXPECT_DOUBLE_EQ(event.at(0).to_number<double>(), 1.5);
  EXPECT_EQ(event.at(1).as_string(), "o");
  EXPECT_EQ(event.at(2).as_string(), text);
  EXPECT_EQ(json::parse(asciicast::resize_line(2, 100, 30)).as_array().at(2).as_string(), "100x30");
}

class RecordingWriterTest : public ::testing::Test {
 protected:
  RecordingWriterTest() {
    std::string pattern = (fs::temp_directory_path() / "vorpex-recording-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~RecordingWriterTest() override {
    pool_.join();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::shared_ptr<Recording> make(std::uint64_t max_bytes) {
    Recording::Setup setup{root_ / "recordings" / "r.cast", {80, 24, 1, "t"}, max_bytes, pool_.get_executor(),
                           [this](RecordingEnd why) {
                             ends_.push_back(why);
                           }};
    auto recording = Recording::create(std::move(setup));
    EXPECT_TRUE(recording) << recording.error().display();
    return recording.value_or(nullptr);
  }

  // The file once the writer has nothing left to do.
  std::string file_text() {
    pool_.join();
    std::ifstream in(root_ / "recordings" / "r.cast", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  boost::asio::thread_pool pool_{1};
  std::vector<RecordingEnd> ends_;  // written only before the pool is joined by the test thread
};

TEST_F(RecordingWriterTest, CapStopsAtAWholeLineAndTellsOnce) {
  constexpr std::uint64_t kCap = 4096;
  auto recording = make(kCap);
  ASSERT_TRUE(recording);
  const std::string chunk(100, 'x');
  for (int i = 0; i < 100; ++i) recording->output(bytes_of(chunk));
  recording->output(bytes_of("after the end"));
  const std::string text = file_text();
  EXPECT_FALSE(recording->active()) << "the cap ended it";
  recording->stop();
  EXPECT_LE(text.size(), kCap);
  EXPECT_GT(text.size(), kCap - 200) << "filled up to the line that would cross the cap";
  ASSERT_TRUE(text.ends_with('\n'));
  std::istringstream lines(text);
  std::string line;
  double last = 0;
  int events = 0;
  std::getline(lines, line);
  EXPECT_EQ(json::parse(line).as_object().at("version").as_int64(), 2);
  while (std::getline(lines, line)) {
    const auto event = json::parse(line).as_array();
    const double t = event.at(0).to_number<double>();
    EXPECT_GE(t, last);
    last = t;
    EXPECT_EQ(event.at(2).as_string(), chunk);
    ++events;
  }
  EXPECT_GT(events, 10);
  EXPECT_EQ(text.find("after the end"), std::string::npos);
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0], RecordingEnd::limit);
}

TEST_F(RecordingWriterTest, FileAndFolderArePrivateAndStopFlushesACutCharacter) {
  ::umask(0);
  auto recording = make(1 << 20);
  ::umask(022);
  ASSERT_TRUE(recording);
  recording->output(bytes_of("end \xe4\xbd"));
  recording->stop();
  recording->stop();
  const std::string text = file_text();
  EXPECT_NE(text.find("\"end \""), std::string::npos) << text;
  EXPECT_NE(text.find("\"\xef\xbf\xbd\""), std::string::npos) << text;
  EXPECT_TRUE(ends_.empty()) << "a stop asked for is not an end to report";
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "recordings" / "r.cast").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat((root_ / "recordings").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
}

}  // namespace
}  // namespace vorpex::session
