// Session recordings against the rig's sshd, through the commands the interface calls:
// what a recording holds (header, times, exactly the output the page got, size changes,
// never a password typed at a silent prompt), its private file, the size cap that stops it
// with the file still valid and the page told, and the list, read-back, export and delete.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/ranges.h>

#include "command_support.hpp"
#include "core/time.hpp"
#include "store/recording_files.hpp"
#include "store/settings.hpp"

namespace vorpex::app::test {
namespace {

// One parsed recording: the first line is a JSON header, each later line a JSON array of time,
// event code and text.
struct Cast {
  json::object header;
  std::string output;       // every "o" event's text, in order
  std::vector<std::string> resizes;
  bool times_ascend = true;
  std::size_t events = 0;
};

// Parses a whole recording; a line that is not JSON fails the test.
Cast parse_cast(const std::string& text) {
  // Only "o" and "r" events are collected, but events counts every line after the header;
  // times_ascend stays false once any time falls below the previous one, as with times 0.1, 0.5,
  // 0.4.
  Cast cast;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  cast.header = json::parse(line).as_object();
  double last = 0;
  while (std::getline(lines, line)) {
    const auto event = json::parse(line).as_array();
    const double t = event.at(0).to_number<double>();
    cast.times_ascend = cast.times_ascend && t >= last;
    last = t;
    const auto code = event.at(1).as_string();
    if (code == "o") cast.output += event.at(2).as_string();
    if (code == "r") cast.resizes.emplace_back(event.at(2).as_string());
    ++cast.events;
  }
  return cast;
}

// Read as binary so the bytes compare exactly with the recording and with the export; a missing
// file reads as empty.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // Keeps only the permission bits; a failed stat gives 0, so a missing file fails the 0600 and
  // 0700 checks.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class RecordingTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A skipped or fatally failed base SetUp returns before registering, since state_ may then be
    // unusable.
    if (IsSkipped() || HasFatalFailure()) return;
    register_recording_commands(table_, *state_);
  }

  void type(const std::string& session_id, std::string_view text) {
    auto written = io_.run(state_->sessions->write(session_id, Bytes(text.begin(), text.end())));
    ASSERT_TRUE(written) << written.error().display();
  }

  void resize(const std::string& session_id, std::uint32_t columns, std::uint32_t rows) {
    ASSERT_TRUE(io_.run(state_->sessions->resize(session_id, columns, rows)));
  }

  // Starts a recording with an event sink of the test's own; its file name.
  std::string start(const std::string& session_id) {
    // Appends under events_mutex_, so the sink may be called from a thread other than the test's;
    // each entry reads as the event name, a space and the serialized payload.
    auto emit = [this](std::string_view name, json::value payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(fmt::format("{} {}", name, json::serialize(payload)));
    };
    auto name = io_.run(state_->sessions->start_recording(session_id, recordings(), emit));
    EXPECT_TRUE(name) << name.error().display();
    // An empty name on failure, after the failure has been recorded above.
    return name.value_or("");
  }

  bool page_shows(std::string_view text) {
    return eventually([&] { return page_->output().find(text) != std::string::npos; });
  }

  fs::path recordings() const { return store::recordings_dir(dir_); }
};

TEST_F(RecordingTest, RecordsTheOutputWithTimesAndSizesButNoTypedPassword) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  // Sized before the recording starts, so the header must report 100 by 30.
  resize("tab-1", 100, 30);
  ASSERT_TRUE(page_shows("$"));
  // Output from this offset on is what the recording must hold.
  const std::size_t before = page_->output().size();
  const std::int64_t started = now_unix();
  const std::string name = start("tab-1");
  ASSERT_TRUE(store::is_recording_name(name)) << name;
  // A start while one runs returns the running recording's name, not a new one.
  EXPECT_EQ(call_json("recording_start", R"({"sessionId":"tab-1"})"), fmt::format(R"({{"name":"{}"}})", name))
      << "a second start names the running recording";

  // read -s turns echo off, so the typed password reaches neither the page nor the recording.
  type("tab-1", "read -s -p 'pw: ' PW\r");
  ASSERT_TRUE(page_shows("pw: "));
  type("tab-1", "hunter2-secret\r");
  resize("tab-1", 120, 40);
  // The page shows 你好 only when printf runs, because the echoed command line holds the escapes;
  // ${#PW} proves the password was read: "hunter2-secret" has 14 characters, hence "got-14".
  type("tab-1", "echo \"got-${#PW}\"; printf '\\xe4\\xbd\\xa0\\xe5\\xa5\\xbd-done\\n'\r");
  ASSERT_TRUE(page_shows("你好-done"));
  std::this_thread::sleep_for(300ms);  // the prompt after it
  EXPECT_EQ(call_json("recording_stop", R"({"sessionId":"tab-1"})"), "null");

  // The stop answers once the file is whole.
  const fs::path file = recordings() / name;
  const std::string text = read_file(file);
  ASSERT_NE(text.find("你好-done"), std::string::npos) << text;
  const Cast cast = parse_cast(text);
  EXPECT_EQ(cast.header.at("version").as_int64(), 2);
  EXPECT_EQ(cast.header.at("width").as_int64(), 100);
  EXPECT_EQ(cast.header.at("height").as_int64(), 30);
  EXPECT_NEAR(static_cast<double>(cast.header.at("timestamp").as_int64()), static_cast<double>(started), 2);
  EXPECT_EQ(cast.header.at("title").as_string(), fmt::format("rig ({}@{}:{})", sshd.user, sshd.host, sshd.port));
  EXPECT_TRUE(cast.times_ascend);
  EXPECT_EQ(cast.resizes, std::vector<std::string>{"120x40"});
  // Exactly what the page was sent from the start on, nothing of it twice.
  const std::string page = page_->output();
  // Compared over the recording's own length, since the page may get more after the stop.
  EXPECT_EQ(cast.output, page.substr(before, cast.output.size()));
  EXPECT_NE(cast.output.find("pw: "), std::string::npos) << cast.output;
  EXPECT_NE(cast.output.find("got-14"), std::string::npos) << cast.output;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << "the typed password is in the recording";
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(mode_of(recordings()), 0700);

  type("tab-1", "echo after-stop\r");
  ASSERT_TRUE(page_shows("after-stop"));
  std::this_thread::sleep_for(200ms);
  // The page saw the new output, and the file is unchanged byte for byte.
  EXPECT_EQ(read_file(file), text) << "nothing is written after the stop";
}

TEST_F(RecordingTest, TheCapStopsTheRecordingWithAValidFileAndTellsThePage) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  {
    // The database lock is held only inside this scope, and released before connecting.
    auto db = state_->db.lock().value();
    ASSERT_TRUE(store::set_setting(*db, "record.maxSizeMb", "1"));
  }
  connect(add_host(sshd), "tab-1");
  const std::string name = start("tab-1");
  // Three million bytes of 'x' go well past the 1 MiB cap just set.
  type("tab-1", "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo flood-over\r");
  ASSERT_TRUE(page_shows("flood-over"));
  const std::string event =
      fmt::format(R"(recording://stopped {{"sessionId":"tab-1","name":"{}","reason":"limit"}})", name);
  // Exactly one event, with reason "limit", and no second one.
  ASSERT_TRUE(eventually([&] { return events() == std::vector<std::string>{event}; })) << fmt::format("{}", fmt::join(events(), "; "));

  const fs::path file = recordings() / name;
  std::this_thread::sleep_for(200ms);
  const std::string text = read_file(file);
  EXPECT_LE(text.size(), 1u << 20);
  // Between 248,576 and 1,048,576 bytes: near the cap, never over it.
  EXPECT_GT(text.size(), (1u << 20) - 800'000) << "the recording ran up to the cap";
  // A trailing newline means the last line is whole, so parse_cast can read every line.
  ASSERT_TRUE(text.ends_with('\n'));
  const Cast cast = parse_cast(text);
  EXPECT_GT(cast.events, 0u);
  EXPECT_TRUE(cast.times_ascend);
  EXPECT_NE(cast.output.find(std::string(100'000, 'x')), std::string::npos);

  // Stopped by the cap, a new start makes a new recording.
  const std::string next = start("tab-1");
  // The capped recording has ended, so the next start gets a different name, and that running
  // recording cannot be deleted.
  EXPECT_NE(next, name);
  EXPECT_EQ(call_json("delete_recording", fmt::format(R"({{"name":"{}"}})", next)),
            "error: 参数错误: 录制进行中，请先停止录制");
}

TEST_F(RecordingTest, ListReadExportAndDelete) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  const std::string name = start("tab-1");
  // Enough output for several read_recording parts.
  type("tab-1", "for i in $(seq 1 2000); do echo line-$i-of-the-listing; done\r");
  ASSERT_TRUE(page_shows("line-2000-of"));
  // Over a second between events, so the listed duration must exceed 1.0.
  std::this_thread::sleep_for(1100ms);
  // The echoed command line reads la$((1))st; only the shell's output reads la1st.
  type("tab-1", "echo la$((1))st\r");
  ASSERT_TRUE(page_shows("la1st"));
  state_->sessions->disconnect("tab-1");  // ending the session ends its recording
  const fs::path file = recordings() / name;
  std::string text;
  ASSERT_TRUE(eventually([&] {
    text = read_file(file);
    return text.find("la1st") != std::string::npos;
  }));

  const auto list = json::parse(call("list_recordings")).as_array();
  ASSERT_EQ(list.size(), 1u);
  const auto& item = list.at(0).as_object();
  EXPECT_EQ(item.at("name").as_string(), name);
  EXPECT_EQ(item.at("size").to_number<std::uint64_t>(), text.size());
  // No resize was made in this test, and the listed width is 80.
  EXPECT_EQ(item.at("width").as_int64(), 80);
  EXPECT_GT(item.at("duration").to_number<double>(), 1.0);
  EXPECT_TRUE(item.at("title").as_string().starts_with("rig (")) << item.at("title").as_string();

  // Read back in whole-line parts that join to the file.
  std::string joined;
  std::uint64_t offset = 0;
  // Pages by feeding each reply's next offset into the following call; an empty text marks the
  // end, and at most 100 parts are read so a stuck offset cannot loop forever.
  for (int part = 0; part < 100; ++part) {
    const auto chunk = json::parse(call_json("read_recording", fmt::format(R"({{"name":"{}","offset":{}}})", name, offset))).as_object();
    const auto piece = chunk.at("text").as_string();
    EXPECT_TRUE(piece.empty() || piece.ends_with("\n"));
    joined += piece;
    offset = chunk.at("next").to_number<std::uint64_t>();
    if (piece.empty()) break;
  }
  EXPECT_EQ(joined, text);

  const fs::path exported = dir_ / "out" / "copy.cast";
  fs::create_directories(exported.parent_path());
  EXPECT_EQ(call_json("export_recording", fmt::format(R"({{"name":"{}","path":"{}"}})", name, exported.string())), "null");
  EXPECT_EQ(read_file(exported), text);

  // Names from the page never leave the folder.
  for (const auto* bad : {"../vorpex.db", "20260101-000000-0000000g.cast", "", "20260101-000000-00000000.cast/.."}) {
    SCOPED_TRACE(bad);
    const auto args = json::serialize(json::object{{"name", bad}, {"offset", 0}});
    EXPECT_EQ(call_json("read_recording", args), fmt::format("error: 未找到: 录制 {} 不存在", bad));
    EXPECT_EQ(call_json("delete_recording", args), fmt::format("error: 未找到: 录制 {} 不存在", bad));
  }
  // The delete of "../vorpex.db" above left the database file in place.
  EXPECT_TRUE(fs::exists(dir_ / "vorpex.db"));

  EXPECT_EQ(call_json("delete_recording", fmt::format(R"({{"name":"{}"}})", name)), "null");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(call("list_recordings"), "[]");
}

}  // namespace
}  // namespace vorpex::app::test
