// The browsing commands as the interface calls them, on sessions connected to the rig's
// sshd through the session registry: listing order and JSON, creating, renaming and
// removing (trees included) with the server's refusals, unknown sessions, the client
// dropped when the session ends, and a fresh client after a reconnection.
#include <sys/stat.h>

#include <fstream>

#include "app/sftp_commands.hpp"
#include "command_support.hpp"
#include "sftp/slot.hpp"

namespace vorpex::app::test {
namespace {

// The reconnect schedule's first wait (2 s) in a tenth.
const bool kTimeScaled = [] { return ::setenv("VORPEX_TIME_SCALE", "10", 1) == 0; }();

using SftpCommandsTest = CommandTest;

// The names of a listing, in order, directories marked with a trailing "/".
std::string names(const std::string& listing) {
  std::string out;
  const auto parsed = json::parse(listing);
  for (const auto& e : parsed.at("entries").as_array()) {
    // Directories get a trailing "/" before the separating space, so a listing of a-dir and b
    // reads "a-dir/ b ", and the expected strings below end in a space.
    out += std::string(e.at("name").as_string()) + (e.at("isDir").as_bool() ? "/ " : " ");
  }
  return out;
}

// No sshd is started and "x" is never registered, so every one of the five commands must give the
// same not-found reply without any server involved; on a mismatch the failing command's name is
// printed.
TEST_F(SftpCommandsTest, UnknownSessionsFailBeforeAnythingIsSent) {
  const std::pair<const char*, json::object> calls[] = {
      {"sftp_list", {{"sessionId", "x"}, {"path", "."}}},
      {"sftp_mkdir", {{"sessionId", "x"}, {"path", "d"}}},
      {"sftp_touch", {{"sessionId", "x"}, {"path", "f"}}},
      {"sftp_remove", {{"sessionId", "x"}, {"path", "f"}, {"isDir", false}}},
      {"sftp_rename", {{"sessionId", "x"}, {"fromPath", "a"}, {"toPath", "b"}}},
  };
  // A failed command's reply is its error's display text prefixed with "error: ".
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args), "error: 未找到: 会话 x 不存在") << name;
}

TEST_F(SftpCommandsTest, BrowsingCommandsChangeTheTreeAndReportRefusals) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  // A fatal failure inside connect ends the test here, so no command is sent to a session that
  // never came up.
  if (HasFatalFailure()) return;
  auto args = [](std::string path) { return json::object{{"sessionId", "tab-1"}, {"path", std::move(path)}}; };

  // A successful mkdir or touch replies with the JSON value null; the array order creates C before
  // C/deep.
  for (const auto* dir : {"a-dir", "C", "C/deep"}) EXPECT_EQ(call("sftp_mkdir", args(remote(dir))), "null") << dir;
  for (const auto* file : {"b", "A", "C/deep/.hidden", "C/top"}) {
    EXPECT_EQ(call("sftp_touch", args(remote(file))), "null") << file;
  }
  {
    // The temporary stream is closed at the end of this block, so "hello" (5 bytes) is on disk
    // before stat and the listing read its size and modification time.
    std::ofstream(remote_ / "b") << "hello";
  }
  struct stat st {};
  ASSERT_EQ(::stat(remote("b").c_str(), &st), 0);

  // A trailing slash is canonicalised away; directories first, then case-insensitive.
  const auto listing = call("sftp_list", args(remote_.string() + "/"));
  // .hidden and top live inside C, so only four names show: the directories a-dir and C first,
  // then the files A and b, each group ordered without regard to case.
  EXPECT_EQ(names(listing), "a-dir/ C/ A b ") << listing;
  const auto parsed = json::parse(listing);
  EXPECT_EQ(json::serialize(parsed.at("path")), json::serialize(json::value(remote_.string())));
  // Entry 3 is b (a-dir, C, A, b), with size 5 from "hello" and the same whole-second mtime that
  // stat reported.
  EXPECT_EQ(json::serialize(parsed.at("entries").at(3)),
            fmt::format(R"({{"name":"b","path":"{}","isDir":false,"size":5,"modified":{}}})", remote("b"),
                        static_cast<std::int64_t>(st.st_mtime)));

  // Each pair holds a reply and the step its error must name; the server's own wording after the
  // step is not checked, only the prefix.
  const std::pair<std::string, std::string> refused[] = {
      {call("sftp_touch", args(remote("b"))), "创建文件失败: "},
      {call("sftp_mkdir", args(remote("C"))), "创建目录失败: "},
      {call("sftp_list", args(remote("missing/deeper"))), "打开目录失败: "},
      {call("sftp_list", args(remote("b"))), "读取目录失败: "},
      {call("sftp_remove", json::object{{"sessionId", "tab-1"}, {"path", remote("missing")}, {"isDir", false}}),
       "删除失败: "},
      {call("sftp_remove", json::object{{"sessionId", "tab-1"}, {"path", remote("a-dir")}, {"isDir", false}}),
       "删除失败: "},
      {call("sftp_rename", json::object{{"sessionId", "tab-1"}, {"fromPath", remote("A")}, {"toPath", remote("b")}}),
       "重命名失败: "},
  };
  // Touch on an existing file, mkdir on an existing directory, opening a missing path, reading a
  // file as a directory, removing a missing path or a directory as a file, and renaming onto an
  // existing file are all refused here.
  for (const auto& [reply, step] : refused) EXPECT_TRUE(reply.starts_with("error: 文件传输错误: " + step)) << reply;
  std::ifstream kept(remote_ / "b");
  // After the refused touch and the refused rename onto b, b must still hold its five bytes.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "hello") << "touch left the file alone";

  EXPECT_EQ(call("sftp_rename", json::object{{"sessionId", "tab-1"}, {"fromPath", remote("A")},
                                             {"toPath", remote("z")}}),
            "null");
  EXPECT_EQ(call("sftp_remove", json::object{{"sessionId", "tab-1"}, {"path", remote("b")}, {"isDir", false}}),
            "null");
  // With isDir true, C goes together with C/deep, its .hidden file and C/top.
  EXPECT_EQ(call("sftp_remove", json::object{{"sessionId", "tab-1"}, {"path", remote("C")}, {"isDir", true}}),
            "null");
  // A became z, b was removed and C went with its subtree, so a-dir and z are all that remain.
  EXPECT_EQ(names(call("sftp_list", args(remote_.string()))), "a-dir/ z ");
  EXPECT_FALSE(fs::exists(remote_ / "C"));
}

TEST_F(SftpCommandsTest, TheSessionsEndDropsItsClient) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  // Holding the entry keeps its slot and connection reachable after the session is disconnected.
  auto held = entry("tab-1");
  // Connecting alone leaves the slot empty.
  EXPECT_EQ(held->sftp_slot()->client(), nullptr) << "opened on first use only";
  ASSERT_TRUE(io_.run(acquire_sftp(*state_, "tab-1")));
  auto client = held->sftp_slot()->client();
  ASSERT_NE(client, nullptr);
  auto again = io_.run(acquire_sftp(*state_, "tab-1"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, client) << "one client per session";

  // Disconnecting empties the slot and closes the connection the old client ran on, and acquiring
  // through that slot and connection then reports the session as missing.
  state_->sessions->disconnect("tab-1");
  EXPECT_EQ(held->sftp_slot()->client(), nullptr);
  EXPECT_FALSE(io_.run(client->realpath("."))) << "its connection is closed";
  auto refused = io_.run(sftp::acquire(held->sftp_slot(), held->connection()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "未找到: 会话 tab-1 不存在");
}

TEST_F(SftpCommandsTest, AReconnectedSessionOpensAFreshClient) {
  // The time scale must be set before the session registry reads it, or the reconnection would
  // take the full schedule.
  ASSERT_TRUE(kTimeScaled);
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  // The relay sits between the session and sshd, so closing its connections cuts the session's
  // transport while the server keeps running.
  VORPEX_RIG_START(relay, rig::Relay::start(sshd.host, sshd.port));
  connect(add_host(sshd, relay.port), "tab-1");
  if (HasFatalFailure()) return;
  auto held = entry("tab-1");
  const auto listing = call("sftp_list", {{"sessionId", "tab-1"}, {"path", remote_.string()}});
  ASSERT_FALSE(listing.starts_with("error")) << listing;
  const auto old_slot = held->sftp_slot();
  const auto old_client = old_slot->client();
  ASSERT_NE(old_client, nullptr);

  relay.close_all();
  // Reconnection is seen when the entry holds a different slot and is connected again.
  ASSERT_TRUE(eventually([&] {
    return held->sftp_slot() != old_slot && held->state() == session::SessionState::connected;
  })) << "no reconnection";
  EXPECT_EQ(held->sftp_slot()->client(), nullptr) << "the new connection starts with an empty slot";
  EXPECT_FALSE(io_.run(old_client->realpath("."))) << "the old client went with its connection";

  // The first listing after reconnecting must give the same JSON as before, and it is what fills
  // the new slot with a client other than the old one.
  EXPECT_EQ(call("sftp_list", {{"sessionId", "tab-1"}, {"path", remote_.string()}}), listing);
  const auto fresh = held->sftp_slot()->client();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old_client);
}

}  // namespace
}  // namespace vorpex::app::test
