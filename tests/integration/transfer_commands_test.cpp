// The transfer and working-directory commands as the interface calls them, on sessions
// connected to the rig's sshd through the session registry: unknown sessions, a file up
// and back with list_transfers' JSON, cancelling, continuing a download after the link
// dropped, the skip setting, and the hook installed once, following `cd`, and installed
// again after a reconnection.
#include <fstream>

#include "command_support.hpp"
#include "store/settings.hpp"

namespace vorpex::app::test {
namespace {

// The reconnect schedule's first wait (2 s) in a tenth.
const bool kTimeScaled = [] { return ::setenv("VORPEX_TIME_SCALE", "10", 1) == 0; }();

// Counts matches that may overlap, because the search restarts one character past each match
// rather than past its end: "aaa" holds "aa" twice. The hook tests use it to count how many times
// the source command has shown up in the terminal.
std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Drives the commands by name through `call`, and reads their results back through other commands,
// mostly list_transfers, rather than through the engine's own types.
class TransferCommandsTest : public CommandTest {
 protected:
  // The record of `id` once it has finished.
  json::object finished(std::string_view id) {
    // Polls list_transfers until the record with this id has left "running". On timeout the test
    // fails and the returned object is empty.
    json::object found;
    const bool done = eventually([&] {
      const auto records = json::parse(call("list_transfers"));
      for (const auto& v : records.as_array()) {
        const auto& record = v.as_object();
        // Both sides are compared as serialized JSON. `id` is the text a start command returned,
        // so "1" matches the number 1, and the state still carries its quotes.
        if (json::serialize(record.at("id")) == id && json::serialize(record.at("state")) != R"("running")") {
          found = record;
          return true;
        }
      }
      return false;
    }, 60s);
    EXPECT_TRUE(done) << "transfer " << id << " did not finish";
    return found;
  }

  bool wait_output(const std::string& text) {
    return eventually([&] { return page_->output().find(text) != std::string::npos; });
  }

  // Sends keystrokes into tab-1's shell through the session registry on the I/O thread. A failed
  // ASSERT here only leaves this helper.
  void type(std::string_view text) {
    auto typed = io_.run(state_->sessions->write("tab-1", Bytes(text.begin(), text.end())));
    ASSERT_TRUE(typed) << typed.error().display();
  }

  // Each installation of the hook makes this line appear in the page output, so counting it counts
  // installations.
  std::string source_command() const { return fmt::format(". '{}/.vorpex_cwd.sh'", user_.home.string()); }
};

TEST_F(TransferCommandsTest, AFileGoesUpAndComesBackThroughTheCommands) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  const auto local = dir_ / "report.bin";
  const auto bytes = crypto::random_bytes(300'000);
  std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto target = remote("report.bin");

  // An unknown session is refused before any record is made, with the same not-found text for both
  // directions.
  for (const auto* name : {"sftp_upload", "sftp_download"}) {
    EXPECT_EQ(call(name, {{"sessionId", "nope"}, {"localPath", local.string()}, {"remotePath", target}}),
              "error: 未找到: 会话 nope 不存在");
  }
  EXPECT_EQ(call("list_transfers"), "[]") << "no record for a refused command";

  // Ids come back as text, start at 1 and go up by one for each started transfer, which is why the
  // later calls expect "2" and "3".
  EXPECT_EQ(call("sftp_upload", {{"sessionId", "tab-1"}, {"localPath", local.string()}, {"remotePath", target}}), "1");
  // The whole record, in its fixed field order. Both total and transferred are the 300000 bytes
  // written above, and a finished upload is neither cancellable nor resumable.
  EXPECT_EQ(json::serialize(finished("1")),
            fmt::format(R"({{"id":1,"direction":"upload","name":"report.bin","localPath":"{}",)"
                        R"("remotePath":"{}","total":300000,"transferred":300000,)"
                        R"("state":"completed","error":null,"cancellable":false,"resumable":false,)"
                        R"("resumedFrom":null,"restarted":false}})",
                        local.string(), target));

  const auto back = dir_ / "back.bin";
  EXPECT_EQ(call("sftp_download", {{"sessionId", "tab-1"}, {"remotePath", target}, {"localPath", back.string()}}),
            "2");
  EXPECT_EQ(json::serialize(finished("2").at("state")), R"("completed")");
  std::ifstream in(back, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), bytes);

  // Cancelling a finished, unknown or negative id answers "false" rather than an error. Only an id
  // of the wrong JSON type is an error.
  EXPECT_EQ(call("cancel_transfer", {{"id", 2}}), "false") << "finished";
  EXPECT_EQ(call("cancel_transfer", {{"id", 99}}), "false") << "unknown";
  EXPECT_EQ(call("cancel_transfer", {{"id", -1}}), "false");
  EXPECT_TRUE(call("cancel_transfer", {{"id", "2"}}).starts_with("error: ")) << "not an integer";

  // Unlike an unknown session, a missing local file is accepted and gets id 3. The failure shows
  // only in its record.
  const auto missing = call("sftp_upload", {{"sessionId", "tab-1"}, {"localPath", (dir_ / "none").string()},
                                            {"remotePath", target}});
  ASSERT_EQ(missing, "3");
  const auto failed = finished("3");
  EXPECT_EQ(json::serialize(failed.at("state")), R"("failed")");
  EXPECT_TRUE(std::string(failed.at("error").as_string()).starts_with("读取本地文件属性失败: "))
      << json::serialize(failed);
}

TEST_F(TransferCommandsTest, ARunningTransferIsCancelled) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  // Sparse: large enough to be still running when the cancel arrives, yet nothing on disk.
  const auto local = dir_ / "big.bin";
  std::ofstream(local).close();
  // 1ull << 30 is 1 GiB of holes, so the upload is still running when the cancel arrives right
  // after the start.
  fs::resize_file(local, 1ull << 30);
  const auto target = remote("big.bin");

  ASSERT_EQ(call("sftp_upload", {{"sessionId", "tab-1"}, {"localPath", local.string()}, {"remotePath", target}}), "1");
  EXPECT_EQ(call("cancel_transfer", {{"id", 1}}), "true");
  const auto record = finished("1");
  EXPECT_EQ(json::serialize(record.at("state")), R"("cancelled")");
  EXPECT_EQ(json::serialize(record.at("cancellable")), "false");
  EXPECT_EQ(call("cancel_transfer", {{"id", 1}}), "false");
  // The part file goes away after the record settles, hence the polling. The target itself must
  // never appear.
  EXPECT_TRUE(eventually([&] { return !fs::exists(target + ".vorpex-part"); })) << "part file left";
  EXPECT_FALSE(fs::exists(target));
}

// The download fails with the link; once the session has reconnected, resume_transfer
// continues it over the session's new SFTP client, hashing the part file on the server.
TEST_F(TransferCommandsTest, ADownloadCutByTheLinkContinuesAfterTheReconnection) {
  // The reconnection below relies on the scaled schedule that kTimeScaled set up before any test
  // ran.
  ASSERT_TRUE(kTimeScaled);
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  VORPEX_RIG_START(relay, rig::Relay::start(sshd.host, sshd.port));
  connect(add_host(sshd, relay.port), "tab-1");
  if (HasFatalFailure()) return;
  const auto bytes = crypto::random_bytes(48 << 20);
  std::ofstream(remote_ / "big.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto local = dir_ / "big.bin";

  const auto part = local.string() + ".vorpex-part";
  ASSERT_EQ(call("sftp_download",
                 {{"sessionId", "tab-1"}, {"remotePath", remote("big.bin")}, {"localPath", local.string()}}),
            "1");
  std::error_code ec;
  // The `!ec` check is needed: on error, file_size with an error_code returns the largest
  // uintmax_t, which would pass the size test. 2u << 20 is 2 MiB, enough to make the part file
  // worth keeping.
  ASSERT_TRUE(eventually([&] { return fs::file_size(part, ec) >= (2u << 20) && !ec; }, 30s));
  // Remembered so the wait below can tell the new connection from the one being cut.
  const auto cut = entry("tab-1")->connection();
  ASSERT_TRUE(cut);
  relay.reset_all();
  const auto failed = finished("1");
  EXPECT_EQ(json::serialize(failed.at("state")), R"("failed")");
  EXPECT_EQ(json::serialize(failed.at("resumable")), "true");
  // A connection that differs from `cut` means the session has reconnected, so the resume has a
  // new SFTP client to run on.
  ASSERT_TRUE(eventually([&] {
    auto now = entry("tab-1")->connection();
    return now && *now != *cut;
  }));

  // Unknown and negative ids get the same cannot-continue error text.
  for (const auto& id : {json::value(99), json::value(-1)}) {
    EXPECT_EQ(call("resume_transfer", {{"id", id}}), "error: 文件传输错误: 该传输无法继续");
  }
  // Continuing makes a new record with the next id rather than reviving record 1.
  ASSERT_EQ(call("resume_transfer", {{"id", 1}}), "2");
  const auto done = finished("2");
  EXPECT_EQ(json::serialize(done.at("state")), R"("completed")") << json::serialize(done);
  EXPECT_GE(done.at("resumedFrom").as_int64(), 2 << 20);
  EXPECT_EQ(json::serialize(done.at("restarted")), "false");
  std::ifstream in(local, std::ios::binary);
  // One byte more than expected, so any extra bytes in the file show up as a different hash.
  // gcount trims the buffer to what was actually read.
  Bytes got(bytes.size() + 1);
  in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size()));
  got.resize(static_cast<std::size_t>(in.gcount()));
  EXPECT_EQ(crypto::sha256(got), crypto::sha256(bytes));
  EXPECT_EQ(call("resume_transfer", {{"id", 1}}), "error: 文件传输错误: 该传输无法继续") << "continued once";
}

TEST_F(TransferCommandsTest, SkipSettingRefusesExistingTargets) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  {
    // The braces keep `db` alive only while the setting is written, before any command runs.
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::set_setting(**db, "transfer.overwrite", "skip"));
  }
  const auto local = dir_ / "a.txt";
  std::ofstream(local) << "new";
  std::ofstream(remote_ / "a.txt") << "old";
  EXPECT_EQ(call("sftp_upload",
                 {{"sessionId", "tab-1"}, {"localPath", local.string()}, {"remotePath", remote("a.txt")}}),
            "error: 文件传输错误: 远端已存在同名文件，已按设置跳过上传");
  EXPECT_EQ(call("sftp_download",
                 {{"sessionId", "tab-1"}, {"remotePath", remote("a.txt")}, {"localPath", local.string()}}),
            "error: 文件传输错误: 本地已存在同名文件，已按设置跳过下载");
  // Both refusals happen before a record is made, so the list stays empty.
  EXPECT_EQ(call("list_transfers"), "[]");
}

TEST_F(TransferCommandsTest, CwdTrackingInstallsOnceAndFollowsCd) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  // Before connect, tab-1 is unknown to the registry.
  EXPECT_EQ(call("session_enable_cwd_tracking", {{"sessionId", "tab-1"}}), "error: 未找到: 会话 tab-1 不存在");
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;

  EXPECT_FALSE(entry("tab-1")->cwd_tracking());
  EXPECT_EQ(call("session_enable_cwd_tracking", {{"sessionId", "tab-1"}}), "null");
  EXPECT_TRUE(entry("tab-1")->cwd_tracking());
  // The host name sits between the prefix and the path.
  EXPECT_TRUE(wait_output(user_.home.string() + "\x07")) << page_->output();
  EXPECT_NE(page_->output().find("\x1b]7;file://"), std::string::npos) << page_->output();
  EXPECT_EQ(call("session_enable_cwd_tracking", {{"sessionId", "tab-1"}}), "null");

  type("cd /tmp\r");
  EXPECT_TRUE(wait_output("/tmp\x07")) << page_->output();
  // Exactly one occurrence, even though the command was called twice above.
  EXPECT_EQ(occurrences(page_->output(), source_command()), 1u) << "the second call installs nothing";
}

TEST_F(TransferCommandsTest, AReconnectionInstallsTheHookAgain) {
  ASSERT_TRUE(kTimeScaled);
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  VORPEX_RIG_START(relay, rig::Relay::start(sshd.host, sshd.port));
  connect(add_host(sshd, relay.port), "tab-1");
  if (HasFatalFailure()) return;
  ASSERT_EQ(call("session_enable_cwd_tracking", {{"sessionId", "tab-1"}}), "null");
  ASSERT_TRUE(wait_output(user_.home.string() + "\x07")) << page_->output();

  // Twice: the hook comes back after every reconnection, not only the first.
  for (std::size_t n = 2; n <= 3; ++n) {
    // close_all ends the relayed connection, so the session reconnects. The first installation was
    // count 1, so round n expects n.
    relay.close_all();
    EXPECT_TRUE(eventually([&] { return occurrences(page_->output(), source_command()) == n; }))
        << "reconnection " << n - 1 << ": " << page_->output();
    EXPECT_TRUE(eventually([&] { return entry("tab-1")->cwd_tracking(); }));
    // A different directory each round, so the output from the round before cannot satisfy the
    // wait.
    const auto dir = n == 2 ? std::string("/tmp") : std::string("/var");
    type("cd " + dir + "\r");
    EXPECT_TRUE(wait_output(dir + "\x07")) << page_->output();
  }
}

}  // namespace
}  // namespace vorpex::app::test
