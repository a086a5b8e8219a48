// The elevated save against the rig's sshd and sudo: root's files saved with and without
// a sudo password, one audit row per attempt, a wrong password refused before any content
// is sent, hostile file names carried through the script unchanged, and the password seen
// nowhere: not in the server's process list while the script runs, not in a debug log
// line, not in the audit rows, not in the database file.
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "core/log.hpp"
#include "editor/audit.hpp"
#include "editor_support.hpp"
#include "rig/sudo.hpp"

namespace vorpex::app::test {
namespace {

// Elevation object asking for sudo without a password.
json::value passwordless() { return json::object{{"mode", "passwordless"}}; }
// Elevation object carrying the sudo password.
json::value with_password(std::string_view p) { return json::object{{"mode", "password"}, {"password", p}}; }

// Samples `ps -eo args` until stopped, keeping the lines of the running write script.
class ProcessWatch {
 public:
  // thread_ is declared last, so the mutex, buffers and flag exist before run starts.
  ProcessWatch() : thread_([this] { run(); }) {}
  ~ProcessWatch() { stop(); }
  // Safe to call twice: the joinable check skips the second join.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> script_lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool anywhere(std::string_view needle) {
    std::lock_guard lock(mutex_);
    return seen_anywhere_.find(needle) != std::string::npos;
  }

 private:
  void run() {
    while (!stop_) {
      // If popen fails, the loop retries at once.
      FILE* ps = ::popen("ps -eo args", "r");
      if (ps == nullptr) continue;
      char line[65536];
      // The lock is held across one whole ps listing, so readers see complete samples.
      std::lock_guard lock(mutex_);
      while (::fgets(line, sizeof line, ps) != nullptr) {
        std::string_view l(line);
        // Lines with VORPEX_READY belong to the running script. Any line containing sudo or "sh
        // -c" is appended to one string that anywhere() searches.
        if (l.find("VORPEX_READY") != std::string_view::npos) lines_.emplace_back(l);
        if (l.find("sudo") != std::string_view::npos || l.find("sh -c") != std::string_view::npos)
          seen_anywhere_.append(l);
      }
      ::pclose(ps);
    }
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::string seen_anywhere_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Standard error into a file with every log line at debug level, while it lives.
class LogCapture {
 public:
  // stderr is flushed before fd 2 is duplicated, so earlier buffered output still goes to the old
  // stream.
  explicit LogCapture(fs::path file) : file_(std::move(file)) {
    ::fflush(stderr);
    // The original fd 2 is saved so restore can put it back.
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    log::install(log::Filter::parse("debug"), false);
  }
  ~LogCapture() { restore(); }
  // Restores first, so output is flushed and the file is no longer fd 2 before it is read.
  std::string text() {
    restore();
    return slurp(file_);
  }

 private:
  // saved_ is reset to -1, so a call from text() and the destructor's later call restore only
  // once.
  void restore() {
    if (saved_ < 0) return;
    log::install(log::Filter::parse(""), false);
    ::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int saved_ = -1;
};

class EditorSudoTest : public EditorTest {
 protected:
  // The test is skipped when the sudo rules cannot be installed.
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto rules = rig::SudoRules::install();
    if (!rules) GTEST_SKIP() << rules.error();
    rules_.emplace(std::move(*rules));
  }
  // The rules are removed only after the base teardown has run.
  void TearDown() override {
    EditorTest::TearDown();
    rules_.reset();
  }

  // Reads up to 200 rows from the app's database. Later tests rely on rows.front() being the
  // newest.
  std::vector<editor::AuditEntry> audit() {
    auto db = state_->db.lock().value();
    return editor::list_audit(*db, std::nullopt, 200).value();
  }

  std::optional<rig::SudoRules> rules_;
};

TEST_F(EditorSudoTest, RootFilesAreSavedThroughSudoAndAudited) {
  auto second = rig::sudo_password_user();
  ASSERT_TRUE(second) << second.error();
  VORPEX_RIG_START(sshd, rig::Sshd::start({.extra_config = {fmt::format("AllowUsers {}", second->name)}}));
  const auto nopass_host = add_host(sshd);
  const auto pass_host = add_host_as(sshd, *second);
  connect(nopass_host, "tab-1");
  connect(pass_host, "tab-2");
  if (HasFatalFailure()) return;
  const auto target = (root_dir_ / "app.conf").string();
  // Root's file with mode 0664, checked again after the elevated save.
  put(target, "v0\n", 0, 0, 0664);

  auto file = open(target);
  ASSERT_FALSE(file.is_null());
  auto reply = json::parse(save(file.at("baseline"), target, "v1\n", false, passwordless()));
  ASSERT_EQ(json::serialize(reply.at("status")), R"("saved")") << reply;
  EXPECT_EQ(slurp(target), "v1\n");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0664));

  // The password account: sudo asks, the password goes to its standard input only.
  const std::string body(2 * 1024 * 1024, 'p');
  bool sampled = false;
  {
    LogCapture log(dir_ / "stderr.log");
    // Up to five saves, stopping once ps has caught the script at least once.
    for (int attempt = 0; attempt < 5 && !sampled; ++attempt) {
      file = open(target, "tab-2");
      ProcessWatch watch;
      reply = json::parse(save(file.at("baseline"), target, body, false, with_password(second->password), "tab-2"));
      watch.stop();
      ASSERT_EQ(json::serialize(reply.at("status")), R"("saved")") << reply;
      sampled = !watch.script_lines().empty();
      // The password must appear in no sudo or "sh -c" line and in no line of the script.
      EXPECT_FALSE(watch.anywhere(second->password));
      for (const auto& line : watch.script_lines()) EXPECT_EQ(line.find(second->password), std::string::npos);
    }
    // text() restores stderr before the log is read.
    const auto logged = log.text();
    EXPECT_NE(logged.find("提权保存"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(second->password), std::string::npos) << logged;
  }
  EXPECT_TRUE(sampled) << "ps never caught the script running";
  EXPECT_EQ(slurp(target), body);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  // The first directory entry is the target, so no temporary file is left.
  EXPECT_EQ(fs::directory_iterator(root_dir_)->path().filename(), "app.conf");

  const auto rows = audit();
  // Rows are newest first. The front row is the last password save; the back row is the first,
  // passwordless save of 3 bytes ("v1\n").
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows.back().elevated_mode, "passwordless");
  EXPECT_EQ(rows.back().result, "success");
  EXPECT_EQ(rows.back().bytes, 3);
  EXPECT_EQ(rows.back().host_id, nopass_host);
  EXPECT_EQ(rows.front().elevated_mode, "password");
  EXPECT_EQ(rows.front().remote_path, target);
  EXPECT_EQ(rows.front().bytes, static_cast<std::int64_t>(body.size()));
  // Through the command, limit 1 returns only the newest row, the password save.
  EXPECT_EQ(json::serialize(json::parse(call_json("editor_audit_list", R"({"hostId":null,"limit":1})")).at(0).at("elevatedMode")),
            R"("password")");
  // The app state is released before the database and WAL files are scanned; the WAL file is
  // checked only if it exists.
  state_.reset();
  for (const auto* name : {"vorpex.db", "vorpex.db-wal"}) {
    if (fs::exists(dir_ / name)) {
      EXPECT_EQ(slurp(dir_ / name).find(second->password), std::string::npos) << name;
    }
  }
}

TEST_F(EditorSudoTest, RefusedSudoSendsNoContentAndIsAudited) {
  auto second = rig::sudo_password_user();
  ASSERT_TRUE(second) << second.error();
  VORPEX_RIG_START(sshd, rig::Sshd::start({.extra_config = {fmt::format("AllowUsers {}", second->name)}}));
  connect(add_host_as(sshd, *second), "tab-2");
  if (HasFatalFailure()) return;
  const auto target = (root_dir_ / "keep.conf").string();
  put(target, "unchanged\n", 0, 0, 0644);
  const auto file = open(target, "tab-2");
  ASSERT_FALSE(file.is_null());

  // sudo asks again on standard input, so the handshake never comes.
  const auto wrong = save(file.at("baseline"), target, "x\n", false, with_password("not-the-password"), "tab-2");
  // The sudo outcome is wrapped in the parentheses between the fixed prefix and suffix.
  EXPECT_TRUE(wrong.starts_with("error: 连接错误: 提权校验未通过（")) << wrong;
  EXPECT_TRUE(wrong.ends_with("），文件内容未发送")) << wrong;
  // Passwordless mode, used for an account that sudo asks a password of, fails with Exited(1).
  EXPECT_EQ(save(file.at("baseline"), target, "x\n", false, passwordless(), "tab-2"),
            "error: 连接错误: 提权校验未通过（Exited(1)），文件内容未发送");
  // A change behind the editor is caught before sudo runs.
  put(target, "changed\n", 0, 0, 0644);
  // A changed file is a conflict, and the content stays as the other writer left it.
  const auto conflict = save(file.at("baseline"), target, "x\n", false, passwordless(), "tab-2");
  EXPECT_TRUE(conflict.starts_with(R"({"status":"conflict")")) << conflict;
  EXPECT_EQ(slurp(target), "changed\n");
  EXPECT_EQ(fs::directory_iterator(root_dir_)->path().filename(), "keep.conf");

  const auto rows = audit();
  // Three rows, newest first: the conflict, then the two failures, none with bytes written.
  ASSERT_EQ(rows.size(), 3u);
  const char* results[] = {"conflict", "failed", "failed"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].result, results[i]);
    EXPECT_EQ(rows[i].bytes, 0);
  }
}

TEST_F(EditorSudoTest, HostileNamesPassThroughTheScriptUnchanged) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  // Names with quotes, command substitutions, a newline, an option-like token, variables and shell
  // operators.
  const std::string names[] = {
      "it's a \"file\" $(touch pwned1) `touch pwned2`.conf",
      "new\nline '; touch pwned3; '.conf",
      "-n $HOME ${IFS} \\ ; | & > x.conf",
  };
  for (const auto& name : names) {
    const auto target = (root_dir_ / name).string();
    put(target, "old\n", 0, 0, 0644);
    const auto file = open(target);
    ASSERT_FALSE(file.is_null()) << name;
    const auto reply = save(file.at("baseline"), target, "new\n", false, passwordless());
    EXPECT_TRUE(reply.starts_with(R"({"status":"saved")")) << name << ": " << reply;
    EXPECT_EQ(slurp(target), "new\n") << name;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root_dir_)) left.push_back(e.path().filename().string());
  // Exactly three files means the saves created no extra ones.
  EXPECT_EQ(left.size(), 3u);
  // None of the marker files that a run substitution would make exists in any of these
  // directories.
  for (const fs::path& where : {root_dir_, user_.home, fs::path("/"), fs::path("/root")})
    for (const auto* p : {"pwned1", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(where / p)) << where / p;
}

}  // namespace
}  // namespace vorpex::app::test
