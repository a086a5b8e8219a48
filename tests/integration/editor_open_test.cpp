// editor_open against the rig's sshd: every refusal with its text (protected paths, also
// through a link, directories, the hard limit, binary, Latin-1, the line limit), and what
// an accepted file reports: line endings, BOM, warnings, modes, the baseline.
#include "core/crypto.hpp"
#include "editor_support.hpp"

namespace vorpex::app::test {
namespace {

// Each file is built to cross exactly one check, and the whole refusal text is pinned.
TEST_F(EditorTest, OpenRefusesWhatCannotBeEditedWithItsText) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  const auto u = user_.uid;
  const auto g = user_.gid;
  // 8 MiB plus one byte, just over the hard limit named in the expected text.
  put(remote_ / "big", std::string(8 * 1024 * 1024 + 1, 'a'), u, g, 0644);
  // The explicit length 5 keeps the embedded NUL, which marks the content as binary.
  put(remote_ / "bin", std::string("ab\0cd", 5), u, g, 0644);
  // A lone 0xE9 byte is not valid UTF-8, so this file is refused for its encoding rather than as
  // binary.
  put(remote_ / "latin1", "caf\xE9\n", u, g, 0644);
  // 200000 newlines are counted as 200001 lines, one over the limit.
  std::string lines(200'000, '\n');
  put(remote_ / "lines", lines, u, g, 0644);
  fs::create_directory(remote_ / "dir");
  // A link inside the user's directory that points into /proc. It gets its own refusal text,
  // separate from direct protected paths.
  fs::create_symlink("/proc/cpuinfo", remote_ / "to-proc");
  const auto big = remote("big");

  // The doubled leading slash and the relative "dev/null" are still caught as protected paths.
  const std::pair<std::string, std::string> cases[] = {
      {"/proc/cpuinfo", "参数错误: 不允许编辑 /proc、/sys、/dev 下的文件"},
      {"//sys/kernel", "参数错误: 不允许编辑 /proc、/sys、/dev 下的文件"},
      {"dev/null", "参数错误: 不允许编辑 /proc、/sys、/dev 下的文件"},
      {remote("to-proc"), "参数错误: 该路径指向受保护的伪文件系统，不支持编辑"},
      {remote("dir"), "参数错误: 目标路径是目录，不是文件"},
      {big, "参数错误: 文件 " + big + " 超过 8.0 MiB 硬上限，请下载后使用本地编辑器处理"},
      {remote("bin"), "参数错误: 检测到二进制内容，该文件不支持在线编辑"},
      {remote("latin1"),
       "参数错误: 文件不是 UTF-8 编码。为避免把配置写成乱码，首版不猜测编码，请下载后使用本地编辑器处理"},
      {remote("lines"), "参数错误: 文件共 200001 行，超过 200000 行上限，打开会明显卡顿"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(call("editor_open", open_args(path)), "error: " + text) << path;
  // A missing parent fails while resolving the path, and a missing final name fails when reading
  // attributes. Both end with the server's error text, so only the prefix is checked.
  EXPECT_TRUE(call("editor_open", open_args(remote("missing/x"))).starts_with("error: 文件传输错误: 解析远端路径失败: "));
  EXPECT_TRUE(call("editor_open", open_args(remote("missing"))).starts_with("error: 文件传输错误: 读取远端文件属性失败: "));
  EXPECT_EQ(call("editor_open", open_args("/etc/hosts", "nope")), "error: 未找到: 会话 nope 不存在");

  // One line fewer opens.
  lines.pop_back();
  put(remote_ / "lines", lines, u, g, 0644);
  EXPECT_FALSE(open(remote("lines")).is_null());
}

TEST_F(EditorTest, OpenReportsLineEndingsModesWarningsAndBaseline) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;
  const auto u = user_.uid;
  const auto g = user_.gid;
  // A UTF-8 BOM followed by two CRLF lines, one with a non-ASCII character.
  const std::string crlf = "\xEF\xBB\xBFkey=1\r\nname=中\r\n";
  put(remote_ / "app.service", crlf, u, g, 0640);
  // Three CRLF endings against two LF: eol is the majority, crlf, and mixedEol is set.
  put(remote_ / "mixed.conf", "1\r\n2\r\n3\r\n4\n5\n", u, g, 0644);
  // 2 MiB plus one byte: over the soft limit but under the 8 MiB hard limit.
  put(remote_ / "soft.txt", std::string(2 * 1024 * 1024 + 1, 'x'), u, g, 0644);
  put(remote_ / "ro", "r\n", u, g, 0444);
  put(remote_ / "rootfile", "root\n", 0, 0, 0644);
  put(remote_ / "empty", "", u, g, 0644);
  fs::create_symlink(remote_ / "app.service", remote_ / "link");

  struct stat st {};
  ASSERT_EQ(::stat(remote("app.service").c_str(), &st), 0);
  // Opened through the link; the report below names the link's target path.
  const auto file = open(remote("link"));
  ASSERT_FALSE(file.is_null());
  const auto sha = crypto::hex(crypto::sha256(as_bytes(crlf)));
  // mode 0100640 is the regular-file type bit plus permissions 0640. The baseline is the raw byte
  // size, the mtime from stat, and the SHA-256 of the bytes including the BOM.
  EXPECT_EQ(json::serialize(file),
            fmt::format(R"({{"path":"{}","encoding":"utf-8","eol":"crlf","bom":true,"mixedEol":false,)"
                        R"("language":"ini","readOnly":false,"needsElevation":false,"mode":{},"uid":{},"gid":{},)"
                        R"("baseline":{{"size":{},"mtime":{},"sha256":"{}"}},"softLimitMode":false,)"
                        R"("contentBase64":"{}","warning":null}})",
                        remote("app.service"), 0100640, u, g, crlf.size(), st.st_mtime, sha, b64(crlf)));

  const auto mixed = open(remote("mixed.conf"));
  EXPECT_EQ(json::serialize(mixed.at("eol")), R"("crlf")");
  EXPECT_TRUE(mixed.at("mixedEol").as_bool());
  EXPECT_EQ(json::serialize(mixed.at("warning")), R"("文件混用了 CRLF 与 LF，保存时按多数换行符还原")");
  const auto soft = open(remote("soft.txt"));
  EXPECT_TRUE(soft.at("softLimitMode").as_bool());
  EXPECT_EQ(json::serialize(soft.at("warning")), R"("文件较大，已进入简化模式：关闭语法高亮与实时搜索")");
  // The user's own 0444 file is reported read-only and needing elevation.
  const auto ro = open(remote("ro"));
  EXPECT_TRUE(ro.at("readOnly").as_bool());
  EXPECT_TRUE(ro.at("needsElevation").as_bool());
  // A root-owned 0644 file is not reported read-only, and its uid comes through as 0.
  const auto rooted = open(remote("rootfile"));
  EXPECT_FALSE(rooted.at("readOnly").as_bool());
  EXPECT_EQ(rooted.at("uid").as_int64(), 0);
  const auto empty = open(remote("empty"));
  EXPECT_EQ(json::serialize(empty.at("eol")), R"("none")");
  EXPECT_EQ(json::serialize(empty.at("contentBase64")), R"("")");
  // An empty file still gets a baseline, with its hash pinned to a fixed digest.
  EXPECT_EQ(json::serialize(empty.at("baseline").at("sha256")),
            "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"");
}

}  // namespace
}  // namespace vorpex::app::test
