// editor_save's direct form, backups and restore against the rig's sshd: CRLF and BOM
// survive a round trip byte for byte, a change made behind the editor is a conflict until
// forced, a failed rename rolls back to the original, permission refusals ask for
// elevation, and bad requests are refused with nothing written.
#include <sys/inotify.h>

#include <atomic>
#include <thread>

#include "editor_support.hpp"

namespace vorpex::app::test {
namespace {

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  // Sorted because directory_iterator yields entries in no fixed order, and the tests compare
  // whole lists.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(EditorTest, CrlfAndBomSurviveASaveAndTheModeIsKept) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  // A BOM and CRLF endings before and after the edit, so any normalisation would change the bytes.
  const std::string before = "\xEF\xBB\xBF" "a=1\r\nb=2\r\n";
  const std::string after = "\xEF\xBB\xBF" "a=1\r\nb=3\r\nc=中\r\n";
  put(remote_ / "w.ini", before, user_.uid, user_.gid, 0640);
  const auto file = open(remote("w.ini"));
  ASSERT_FALSE(file.is_null());

  // The reply starts with the saved status and the new baseline.
  const auto reply = save(file.at("baseline"), remote("w.ini"), after);
  ASSERT_TRUE(reply.starts_with(R"({"status":"saved","baseline":)")) << reply;
  // A plain save reports no backup path and no mode warning.
  EXPECT_TRUE(reply.ends_with(R"(,"backupPath":null,"modeWarning":null})")) << reply;
  EXPECT_EQ(slurp(remote_ / "w.ini"), after);
  // Permissions 0640 carry over to the replaced file.
  EXPECT_EQ(fs::status(remote_ / "w.ini").permissions(), fs::perms(0640));
  // Only the target remains: no temporary or backup file is left beside it.
  EXPECT_EQ(names_in(remote_), std::vector<std::string>{"w.ini"});

  // The returned baseline is the next save's: no conflict with itself.
  const auto again = open(remote("w.ini"));
  EXPECT_EQ(json::serialize(again.at("eol")), R"("crlf")");
  EXPECT_TRUE(again.at("bom").as_bool());
  // The baseline returned by the save equals the one a fresh open reports, so the next save
  // starting from it is no conflict.
  EXPECT_EQ(json::serialize(json::parse(reply).at("baseline")), json::serialize(again.at("baseline")));
}

TEST_F(EditorTest, AChangeBehindTheEditorIsAConflictUntilForced) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  put(remote_ / "c.conf", "mine\n", user_.uid, user_.gid, 0644);
  const auto file = open(remote("c.conf"));
  ASSERT_FALSE(file.is_null());
  // "theirs!\n" is 8 bytes against the 5 of "mine\n", so the baseline taken at open no longer
  // matches.
  put(remote_ / "c.conf", "theirs!\n", user_.uid, user_.gid, 0644);

  // Without force the save reports a conflict with the remote content and its baseline, and leaves
  // the file as the other writer left it.
  const auto conflict = json::parse(save(file.at("baseline"), remote("c.conf"), "edited\n"));
  EXPECT_EQ(json::serialize(conflict.at("status")), R"("conflict")");
  EXPECT_EQ(json::serialize(conflict.at("remoteBase64")), "\"" + b64("theirs!\n") + "\"");
  EXPECT_EQ(conflict.at("remoteBaseline").at("size").as_int64(), 8);
  EXPECT_EQ(slurp(remote_ / "c.conf"), "theirs!\n");

  // Forcing with the same stale baseline overwrites.
  const auto forced = json::parse(save(file.at("baseline"), remote("c.conf"), "edited\n", true));
  EXPECT_EQ(json::serialize(forced.at("status")), R"("saved")");
  EXPECT_EQ(slurp(remote_ / "c.conf"), "edited\n");
  // The backup goes once the new file is in place: nothing but the file is left.
  EXPECT_EQ(names_in(remote_), std::vector<std::string>{"c.conf"});
}

// Deletes the temporary file the moment the target was parked under its backup name, so
// the rename that should bring the new content in finds nothing to move.
class TemporaryThief {
 public:
  // Non-blocking inotify on the directory for deletions and moves away, so the reader thread can
  // check stop_ between reads.
  explicit TemporaryThief(fs::path dir) : dir_(std::move(dir)), fd_(::inotify_init1(IN_NONBLOCK)) {
    ::inotify_add_watch(fd_, dir_.c_str(), IN_DELETE | IN_MOVED_FROM);
    thread_ = std::thread([this] { run(); });
  }
  // stop_ is set before the join because run only tests it between reads. The descriptor is closed
  // after the thread has gone.
  ~TemporaryThief() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool struck() const { return struck_; }

 private:
  // Spins and yields while no events are ready. Any event naming r.conf, whether a deletion or a
  // move away, triggers steal.
  void run() {
    // Aligned so the buffer can be read as inotify_event records.
    alignas(inotify_event) char buf[4096];
    while (!stop_) {
      const auto n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::yield();
        continue;
      }
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        if (ev->len > 0 && std::string_view(ev->name) == "r.conf") steal();
        // Records vary in size: the fixed header plus len bytes of name, so the cursor advances by
        // both.
        p += sizeof(inotify_event) + ev->len;
      }
    }
  }
  // Deletes every entry whose name begins with the temporary prefix. struck_ holds the result of
  // the last removal.
  void steal() {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with(".r.conf.vorpex-")) struck_ = fs::remove(e.path());
  }
  fs::path dir_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> struck_{false};
  std::thread thread_;
};

TEST_F(EditorTest, AFailedRenameRollsBackToTheOriginal) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  put(remote_ / "r.conf", "original\n", user_.uid, user_.gid, 0644);
  const auto file = open(remote("r.conf"));
  ASSERT_FALSE(file.is_null());
  // The thief races the client's next request; a lost race is a clean save, so try again.
  bool rolled_back = false;
  // Up to 20 attempts, stopping at the first rollback seen.
  for (int attempt = 0; attempt < 20 && !rolled_back; ++attempt) {
    // Each attempt restores the content and takes a fresh baseline, because a won race by the save
    // leaves new content behind.
    put(remote_ / "r.conf", "original\n", user_.uid, user_.gid, 0644);
    const auto current = open(remote("r.conf"));
    std::string reply;
    {
      // Scoped so the thief's thread is joined before the reply is judged. A save that finished
      // before anything was stolen gives struck() false and a retry.
      TemporaryThief thief(remote_);
      reply = save(current.at("baseline"), remote("r.conf"), "new content\n");
      if (!thief.struck()) continue;
    }
    // The thief removed something, but the save had already completed.
    if (reply.starts_with(R"({"status":"saved")")) continue;
    // A rolled-back save leaves the original content and no temporary or backup file.
    EXPECT_TRUE(reply.starts_with("error: 文件传输错误: 写入远端文件失败: ")) << reply;
    EXPECT_EQ(slurp(remote_ / "r.conf"), "original\n");
    EXPECT_EQ(names_in(remote_), std::vector<std::string>{"r.conf"});
    rolled_back = true;
  }
  EXPECT_TRUE(rolled_back) << "the rename never failed in 20 attempts";
}

TEST_F(EditorTest, APermissionRefusalAsksForElevationAndWritesNothing) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  // Root's file in a directory only root may write: the temporary file cannot be made.
  const auto path = root_dir_ / "sys.conf";
  put(path, "root\n", 0, 0, 0644);
  const auto file = open(path.string());
  ASSERT_FALSE(file.is_null());
  // The save reports needsElevation, with the temporary-file error as its message, instead of
  // returning an error.
  const auto reply = json::parse(save(file.at("baseline"), path.string(), "changed\n"));
  ASSERT_EQ(json::serialize(reply.at("status")), R"("needsElevation")") << reply;
  EXPECT_EQ(json::serialize(reply.at("message")), R"("文件传输错误: 创建临时文件失败: Permission denied")");
  EXPECT_EQ(slurp(path), "root\n");
  // The directory still holds only the target, so no partial file was created.
  EXPECT_EQ(names_in(root_dir_), std::vector<std::string>{"sys.conf"});
}

TEST_F(EditorTest, BadRequestsAreRefusedWithNothingWritten) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  put(remote_ / "keep", "kept\n", user_.uid, user_.gid, 0644);
  const auto file = open(remote("keep"));
  ASSERT_FALSE(file.is_null());
  const auto path = remote("keep");
  // Serialises a metadata object and base64-encodes it for save_raw.
  const auto meta = [&](json::object m) { return b64(json::serialize(m)); };
  // no_baseline lacks the baseline, good adds the one from the open, and bad_elevation gives an
  // unknown elevation mode.
  json::object no_baseline{{"sessionId", "tab-1"}, {"path", path}, {"force", false}, {"elevation", nullptr}};
  json::object good = no_baseline;
  good["baseline"] = file.at("baseline");
  json::object bad_elevation = good;
  bad_elevation["elevation"] = json::object{{"mode", "root"}};

  // The cases run from header decoding through argument checks, size, content type, system path,
  // missing file and unknown session. Several messages end with parser or server detail, so only
  // prefixes are compared.
  const std::pair<std::string, std::string> cases[] = {
      {save_raw(std::nullopt, "x"), "参数错误: 缺少 x-vorpex-meta 请求头"},
      {save_raw("%%%not base64%%%", "x"), "参数错误: 请求元数据 base64 解码失败: "},
      {save_raw(b64("{not json"), "x"), "参数错误: 请求元数据解析失败: "},
      {save_raw(meta(no_baseline), "x"), "参数错误: invalid args `baseline` for command `editor_save`: "},
      {save_raw(meta(bad_elevation), "x"), "参数错误: invalid args `elevation` for command `editor_save`: "},
      {save_raw(meta(good), std::string(8 * 1024 * 1024 + 1, 'x')), "参数错误: 文件 " + path + " 超过 8.0 MiB 硬上限"},
      {save_raw(meta(good), "{}", "application/json"), "参数错误: 文件内容必须以二进制 body 传递"},
      {save(file.at("baseline"), "/proc/self/environ", "x"), "参数错误: 不允许写该系统路径下的文件"},
      {save(file.at("baseline"), remote("absent"), "x"), "文件传输错误: 读取远端文件属性失败: "},
      {save(file.at("baseline"), path, "x", false, nullptr, "nope"), "未找到: 会话 nope 不存在"},
  };
  for (const auto& [reply, text] : cases) EXPECT_TRUE(reply.starts_with("error: " + text)) << reply;
  // No case wrote anything: the content is unchanged and no other file appeared.
  EXPECT_EQ(slurp(remote_ / "keep"), "kept\n");
  EXPECT_EQ(names_in(remote_), std::vector<std::string>{"keep"});
}

TEST_F(EditorTest, BackupsAreListedNewestFirstAndOneIsRestored) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  put(remote_ / "h", "current\n", user_.uid, user_.gid, 0644);
  // 25 backups whose names differ only in two hex digits from i: 00 through 18 (i = 24).
  for (int i = 0; i < 25; ++i)
    put(remote_ / fmt::format("h.vorpex.bak.18a7c2b9e4f01a{:02x}-0c9d31fe", i), fmt::format("backup {}\n", i),
        user_.uid, user_.gid, 0644);
  // A pre-restore copy, a temporary file and a backup of another file named hh sit beside them.
  put(remote_ / "h.vorpex.pre-restore.18a7c2b9e4f01aff-00000000", "pre\n", user_.uid, user_.gid, 0644);
  put(remote_ / ".h.vorpex-18a7c2b9e4f01aff-00000000.tmp", "tmp\n", user_.uid, user_.gid, 0644);
  put(remote_ / "hh.vorpex.bak.18a7c2b9e4f01aff-00000000", "other\n", user_.uid, user_.gid, 0644);

  const auto listed = json::parse(call("editor_list_backups", open_args(remote("h"))));
  // 20 entries come back. The first ends in 18 (i = 24) and the last in 05 (i = 5), descending in
  // that field.
  ASSERT_EQ(listed.as_array().size(), 20u) << listed;
  EXPECT_EQ(listed.at(0).as_string(), remote("h.vorpex.bak.18a7c2b9e4f01a18-0c9d31fe"));
  EXPECT_EQ(listed.at(19).as_string(), remote("h.vorpex.bak.18a7c2b9e4f01a05-0c9d31fe"));

  const auto file = open(remote("h"));
  const auto backup = remote("h.vorpex.bak.18a7c2b9e4f01a18-0c9d31fe");
  // The restore takes the baseline of the current file like a save, so a change made behind the
  // editor is caught.
  json::object args{{"sessionId", "tab-1"}, {"path", remote("h")}, {"backupPath", backup},
                    {"baseline", file.at("baseline")}, {"force", false}};
  const auto restored = json::parse(call("editor_restore", args));
  ASSERT_EQ(json::serialize(restored.at("status")), R"("saved")") << restored;
  // The newest backup's content replaces the file, and the backup itself is gone afterwards.
  EXPECT_EQ(slurp(remote_ / "h"), "backup 24\n");
  EXPECT_FALSE(fs::exists(backup));
  // The content replaced by the restore is kept under a pre-restore name, reported as backupPath.
  const std::string pre(restored.at("backupPath").as_string());
  EXPECT_TRUE(pre.starts_with(remote("h.vorpex.pre-restore."))) << pre;
  EXPECT_EQ(slurp(pre), "current\n");

  // The old baseline no longer matches: a conflict, and nothing moves.
  args["backupPath"] = remote("h.vorpex.bak.18a7c2b9e4f01a17-0c9d31fe");
  EXPECT_TRUE(call("editor_restore", args).starts_with(R"({"status":"conflict")"));
  EXPECT_EQ(slurp(remote_ / "h"), "backup 24\n");
  // A path outside the file's backups is refused even with a null baseline.
  args["backupPath"] = "/proc/1/environ";
  args["baseline"] = nullptr;
  EXPECT_EQ(call("editor_restore", args), "error: 参数错误: 备份路径不合法");
}

}  // namespace
}  // namespace vorpex::app::test
