// The OpenSSH configuration reader, case by case: what becomes a host, what becomes a
// warning, and what is passed over in silence.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/ssh_config_import.hpp"

namespace vorpex::store {
namespace {

// Table-driven tests feed OpenSSH configuration text to parse_ssh_config with the caller defaults
// user "me" and home "/home/me". Each test compares the whole list of host candidates and
// line-numbered warnings against what the case expects. The host helper builds an expected
// candidate with those defaults filled in: port 22, user "me", no key, no jump and an empty last
// field. A second test changes the caller defaults to show that the fallback user, and the home
// folder that replaces a leading tilde, come from the caller and not from the file.
ImportCandidate host(std::string alias, std::string address, std::int64_t port = 22, std::string user = "me",
                     std::optional<std::string> key = std::nullopt, std::optional<std::string> jump = std::nullopt) {
  return {std::move(alias), std::move(address), port, std::move(user), std::move(key), std::move(jump), ""};
}

// One scenario: the configuration text, the candidates expected in file order, and the warnings,
// each paired with the 1-based line of the text it concerns.
struct Case {
  std::string name;
  std::string text;
  std::vector<ImportCandidate> candidates;
  std::vector<ImportWarning> warnings;
};

const std::vector<Case> kCases = {
    {"several hosts on one line share the block and are all named in one warning",
     "Host web db\n  HostName 10.0.0.5\n  User admin\n",
     {host("web", "10.0.0.5", 22, "admin"), host("db", "10.0.0.5", 22, "admin")},
     {{1, "一行声明了多个主机（2），已全部导入"}}},
    {"wildcard and negated blocks produce nothing, not even a warning",
     "Host *\n  User everyone\nHost !bastion\n  HostName b\nHost web-?? *.corp\n  Port 2\n",
     {},
     {}},
    {"only the concrete patterns of a mixed line count", "Host web *.example.com !db\n  HostName w\n",
     {host("web", "w")},
     {}},
    {"a port that is not a number warns with the text as written and keeps 22",
     "Host a\n  Port abc\nHost b\n  Port 22x\nHost c\n  Port\n",
     {host("a", "a"), host("b", "b"), host("c", "c")},
     {{2, "端口不是数字，已按 22 处理: abc"}, {4, "端口不是数字，已按 22 处理: 22x"}, {6, "端口不是数字，已按 22 处理: "}}},
    {"ports carry an optional sign", "Host a\n  Port +2222\nHost b\n  Port -1\n",
     {host("a", "a", 2222), host("b", "b", -1)},
     {}},
    {"a port beyond 64 bits does not parse", "Host a\n  Port 99999999999999999999\n",
     {host("a", "a")},
     {{2, "端口不是数字，已按 22 处理: 99999999999999999999"}}},
    {"ProxyCommand is dropped with a hint; ProxyJump is kept as written",
     "Host a\n  ProxyCommand ssh -W %h:%p gw\n  ProxyJump admin@gw:2222\n",
     {host("a", "a", 22, "me", std::nullopt, "admin@gw:2222")},
     {{2, "不支持 ProxyCommand，已忽略（可改用 ProxyJump）"}}},
    {"Include warns inside a block and above the first Host alike",
     "Include ~/.ssh/config.d/*\n\nHost a\n  Include extra.conf\n",
     {host("a", "a")},
     {{1, "不支持 Include，被包含的文件需要单独导入"}, {4, "不支持 Include，被包含的文件需要单独导入"}}},
    {"settings above the first Host and unknown keywords are ignored",
     "User root\nHostName nowhere\nProxyCommand nc %h %p\nHost a\n  ForwardAgent yes\n  ServerAliveInterval 5\n",
     {host("a", "a")},
     {}},
    {"keywords are case-insensitive and may be joined by '='",
     "host=a\nHOSTNAME = 1.2.3.4\n\tpOrT=2200\n  user\t=\tbob\n",
     {host("a", "1.2.3.4", 2200, "bob")},
     {}},
    {"the later of two equal keywords wins", "Host a\n  HostName first\n  HostName second\n  User x\n  User y\n",
     {host("a", "second", 22, "y")},
     {}},
    {"values lose their surrounding double, then single quotes",
     "Host a\n  HostName \"10.1.1.1\"\n  User 'bob'\n  IdentityFile \"'/keys/id a'\"\n  ProxyJump \"gw\"\n",
     {host("a", "10.1.1.1", 22, "bob", "/keys/id a", "gw")},
     {}},
    {"IdentityFile under ~/ or ~\\ moves into the home folder, ~user does not",
     "Host a\n  IdentityFile ~/.ssh/id_ed25519\nHost b\n  IdentityFile ~\\keys\\b\nHost c\n  IdentityFile ~bob/key\n",
     {host("a", "a", 22, "me", "/home/me/.ssh/id_ed25519"), host("b", "b", 22, "me", "/home/me/keys\\b"),
      host("c", "c", 22, "me", "~bob/key")},
     {}},
    {"comments, blank lines and Windows line ends are skipped",
     "# hosts\r\n\r\nHost a\r\n  # HostName commented\r\n  HostName 1.1.1.1\r\n",
     {host("a", "1.1.1.1")},
     {}},
    {"a Match block ends the Host block above it",
     "Host a\n  HostName 1.1.1.1\nMatch host a\n  User other\n  Port 1\nHost b\n",
     {host("a", "1.1.1.1"), host("b", "b")},
     {}},
    {"an empty Host line opens a block without hosts", "Host\n  HostName x\nHost a\n", {host("a", "a")}, {}},
    {"a file without Host blocks gives nothing", "", {}, {}},
};

// SCOPED_TRACE makes a failure name its scenario, and the format tag must read "sshConfig" for
// every input, the empty text included.
TEST(SshConfigImport, ReadsHostBlocks) {
  const SshConfigDefaults defaults{"me", "/home/me"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_ssh_config(c.text, defaults);
    EXPECT_EQ(parsed.format, "sshConfig");
    EXPECT_EQ(parsed.candidates, c.candidates);
    EXPECT_EQ(parsed.warnings, c.warnings);
  }
}

// Host a has no User line, so it takes the caller's "alice" while Host b keeps "given".
TEST(SshConfigImport, HomeAndUserComeFromTheCaller) {
  const std::string text = "Host a\n  IdentityFile ~/.ssh/id\nHost b\n  User given\n";
  // With no home given, a ~/ key path is kept exactly as written.
  const auto without_home = parse_ssh_config(text, {"alice", std::nullopt});
  ASSERT_EQ(without_home.candidates.size(), 2u);
  EXPECT_EQ(without_home.candidates[0].key_path, "~/.ssh/id");
  EXPECT_EQ(without_home.candidates[0].username, "alice");
  EXPECT_EQ(without_home.candidates[1].username, "given");

  // A home that ends in a slash still gives a single slash: "/root/" and "~/.ssh/id" become
  // "/root/.ssh/id".
  const auto slash_home = parse_ssh_config(text, {"alice", "/root/"});
  EXPECT_EQ(slash_home.candidates[0].key_path, "/root/.ssh/id");
}

}  // namespace
}  // namespace vorpex::store
