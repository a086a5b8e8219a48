// What the editor decides from bytes and names alone: the scan's line-ending vote, BOM,
// binary and UTF-8 verdicts, the protected-path rule, languages, stamps, backup names and
// the shell quoting that keeps a path from changing what the sudo script runs.
#include <gtest/gtest.h>

#include <regex>

#include "editor/content.hpp"
#include "editor/names.hpp"
#include "core/strings.hpp"
#include "editor/write_script.hpp"

namespace vorpex::editor {
namespace {

// Wraps the text as bytes so each case can be written as a literal.
ContentScan scan(std::string_view s) { return scan_content(as_bytes(s)); }

TEST(EditorScan, LineEndingsVoteWithTiesToCrlf) {
  struct Case {
    std::string text;
    Eol eol;
    bool mixed;
    std::uint64_t lines;
  };
  // lines is the LF count plus one, and a lone CR counts for neither ending. Votes: 3 CRLF against
  // 2 LF gives crlf, 2 against 3 gives lf, and the 1 against 1 tie goes to crlf. mixed is set
  // whenever both kinds appear.
  const Case cases[] = {
      {"", Eol::none, false, 1},
      {"no break", Eol::none, false, 1},
      {"a\rb\r", Eol::none, false, 1},  // a lone CR counts for neither
      {"a\nb\n", Eol::lf, false, 3},
      {"a\r\nb\r\n", Eol::crlf, false, 3},
      {"1\r\n2\r\n3\r\n4\n5\n", Eol::crlf, true, 6},
      {"1\r\n2\r\n3\n4\n5\n", Eol::lf, true, 6},
      {"1\r\n2\n", Eol::crlf, true, 3},
      {"\n", Eol::lf, false, 2},  // an LF at the very start has nothing before it
  };
  for (const auto& c : cases) {
    const auto s = scan(c.text);
    EXPECT_EQ(s.eol, c.eol) << c.text;
    EXPECT_EQ(s.mixed_eol, c.mixed) << c.text;
    EXPECT_EQ(s.lines, c.lines) << c.text;
  }
}

TEST(EditorScan, BomBinaryAndUtf8) {
  EXPECT_TRUE(scan("\xEF\xBB\xBFx").bom);
  EXPECT_TRUE(scan("\xEF\xBB\xBF").bom);
  EXPECT_FALSE(scan("\xEF\xBB").bom);

  // Binary means a NUL within the first 8192 bytes. Index 8999 lies outside that range and 8191,
  // its last byte, inside. A NUL is still valid UTF-8.
  std::string late_zero(9000, 'a');
  late_zero[8999] = '\0';
  EXPECT_FALSE(scan(late_zero).binary);
  EXPECT_TRUE(scan(late_zero).valid_utf8);
  late_zero[8191] = '\0';
  EXPECT_TRUE(scan(late_zero).binary);

  // Rejected: a lone Latin-1 byte, an overlong form, a surrogate, a code point above U+10FFFF, a
  // cut sequence and a lone continuation byte.
  const std::pair<std::string, bool> utf8[] = {
      {"plain", true},         {"中文 配置", true},          {"\xF0\x9F\x98\x80", true},
      {"caf\xE9", false},      {"\xC0\xAF", false},           {"\xED\xA0\x80", false},  // overlong, surrogate
      {"\xF4\x90\x80\x80", false}, {"\xE4\xB8", false},       {"\x80", false},
  };
  for (const auto& [text, valid] : utf8) EXPECT_EQ(scan(text).valid_utf8, valid) << text;
}

TEST(EditorPaths, ProtectedPseudoFileSystems) {
  // /proc, /sys and /dev match by whole first component, with or without leading and repeated
  // slashes. "/procfs", "/Proc" and "./proc" do not match.
  for (const auto* p : {"/proc", "/proc/cpuinfo", "//sys/kernel", "dev/null", "/dev/"})
    EXPECT_TRUE(is_protected_path(p)) << p;
  for (const auto* p : {"/procfs/x", "/home/dev", "/", "", "/Proc/x", "./proc"}) EXPECT_FALSE(is_protected_path(p)) << p;
}

TEST(EditorPaths, Languages) {
  // nginx.conf under /etc/nginx is nginx, but another .conf is properties. Extensions match
  // regardless of case (TSX gives javascript). An empty or eleven-letter extension falls back to
  // plaintext.
  const std::pair<const char*, const char*> cases[] = {
      {"/etc/nginx/nginx.conf", "nginx"},   {"/etc/nginx/conf.d/site.conf", "properties"},
      {"/etc/systemd/system/app.service", "ini"}, {"/srv/Dockerfile", "dockerfile"},
      {"/home/u/.ssh/config", "plaintext"}, {"/home/u/.vimrc", "plaintext"},
      {"/etc/apt/sources.list", "properties"}, {"/etc/HOSTS", "properties"},
      {"src/Main.TSX", "javascript"},       {"a.b.yml", "yaml"},
      {"x.", "plaintext"},                  {"x.abcdefghijk", "plaintext"},
      {"/etc/ssh/sshd_config", "ssh_config"}, {"noext", "plaintext"},
  };
  for (const auto& [path, language] : cases) EXPECT_EQ(detect_language(path), language) << path;
}

TEST(EditorNames, StampsAndTheThreeNames) {
  // A stamp is hex digits, a dash and eight hex digits; two calls must differ.
  const std::regex form("[0-9a-f]+-[0-9a-f]{8}");
  const auto a = make_stamp();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, make_stamp());

  // The temporary file is hidden by a leading dot and kept in the same directory. A path with no
  // directory gets "./", and the stamp ends every name.
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"/etc/hosts", "/etc/.hosts.vorpex-S.tmp", "/etc/hosts.vorpex.bak.S", "/etc/hosts.vorpex.pre-restore.S"},
      {"/top", "/.top.vorpex-S.tmp", "/top.vorpex.bak.S", "/top.vorpex.pre-restore.S"},
      {"rel", "./.rel.vorpex-S.tmp", "./rel.vorpex.bak.S", "./rel.vorpex.pre-restore.S"},
  };
  for (const auto& [path, tmp, bak, pre] : cases) {
    const auto split = split_path(path);
    EXPECT_EQ(temporary_name(split, "S"), tmp);
    EXPECT_EQ(backup_name(split, "S"), bak);
    EXPECT_EQ(pre_restore_name(split, "S"), pre);
  }
}

TEST(EditorScript, QuotingAndCommandLines) {
  // A single quote closes the quoted run, is escaped, and a new run opens: it's becomes 'it'\''s'.
  EXPECT_EQ(text::shell_quote("it's"), R"('it'\''s')");
  EXPECT_EQ(text::shell_quote(""), "''");
  const ScriptArgs args{"/etc/a b", "644", "0:0", "S", "10:20", "0"};
  const auto quoted_script = text::shell_quote(kAtomicWriteScript);
  // Without a password, sudo -n fails instead of prompting. With one, -S reads it from standard
  // input and -p '' silences the prompt. Every argument is quoted after "--", so the script sees
  // each as one positional parameter, spaces and all.
  EXPECT_EQ(elevated_command_line(false, args),
            "sudo -n sh -c " + quoted_script + " -- '/etc/a b' '644' '0:0' 'S' '10:20' '0'");
  EXPECT_EQ(elevated_command_line(true, args),
            "sudo -S -p '' sh -c " + quoted_script + " -- '/etc/a b' '644' '0:0' 'S' '10:20' '0'");
  // Pins the script's shape: 18 newlines, starting with set -eu and ending by clearing the EXIT
  // trap.
  EXPECT_EQ(std::count(kAtomicWriteScript.begin(), kAtomicWriteScript.end(), '\n'), 18);
  EXPECT_TRUE(kAtomicWriteScript.starts_with("set -eu\n"));
  EXPECT_TRUE(kAtomicWriteScript.ends_with("\ntrap - EXIT"));
}

}  // namespace
}  // namespace vorpex::editor
