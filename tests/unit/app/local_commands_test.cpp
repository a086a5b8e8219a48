// local_list_dir through the command table, on real folders in a temp directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/commands.hpp"
#include "store/schema.hpp"

namespace vorpex::app {
namespace {

namespace fs = std::filesystem;

// The folder name combines the process id and the test name, so parallel ctest processes and
// different cases never share a folder.
class LocalListTest : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() /
                 ("vorpex-local-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<AppState> state;
  bridge::CommandTable table;

  void SetUp() override {
    // Clearing first removes anything left by an earlier run that had the same pid.
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    auto db = store::Database::open(dir / "data" / "vorpex.db");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(store::open_and_migrate(*db).has_value());
    state = std::make_unique<AppState>(std::move(*db), store::DataKey(Bytes(32, 7)), dir / "data");
    register_local_commands(table, *state);
  }
  void TearDown() override {
    std::error_code ignored;
    // The locked folder has no permissions, so remove_all could not descend into it; access is
    // restored first, and the error is ignored because most cases never create that folder.
    fs::permissions(dir / "tree" / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(dir);
  }

  bridge::Reply list(json::object args) {
    bridge::Call c;
    c.command = "local_list_dir";
    return table.find("local_list_dir")->run_sync(c, args);
  }

  static void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }
};

// Returns the entry names in reply order, so tests can check the sorting.
std::vector<std::string> names(const json::value& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing.at("entries").as_array()) out.emplace_back(e.at("name").as_string());
  return out;
}

TEST_F(LocalListTest, ListsFoldersFirstWithHiddenNamesLinksAndSizes) {
  const auto tree = dir / "tree";
  fs::create_directories(tree / "Zeta");
  fs::create_directories(tree / "alpha");
  write(tree / "b.txt", "12345");
  write(tree / "A.log", "");
  write(tree / ".hidden", "x");
  // A link to a folder is expected to sort with the folders, and a dangling link with the files.
  fs::create_directory_symlink(tree / "alpha", tree / "link-to-alpha");
  fs::create_symlink(tree / "missing", tree / "dangling");

  // The path contains "." and "alpha/..", so the reply's path must be the canonical form of the
  // tree.
  auto reply = list({{"path", (tree / "." / "alpha" / "..").string()}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->at("path"), json::value(fs::canonical(tree).string()));
  EXPECT_EQ(reply->at("parent"), json::value(fs::canonical(dir).string()));
  // Folders come before files, and each group is ordered without regard to case: alpha,
  // link-to-alpha, Zeta, then .hidden, A.log, b.txt, dangling.
  EXPECT_EQ(names(*reply), (std::vector<std::string>{"alpha", "link-to-alpha", "Zeta", ".hidden", "A.log", "b.txt", "dangling"}));
  // Index 5 is b.txt in the order checked just above.
  const auto& b = reply->at("entries").as_array()[5].as_object();
  EXPECT_EQ(b.at("path"), json::value((fs::canonical(tree) / "b.txt").string()));
  EXPECT_EQ(b.at("isDir"), false);
  EXPECT_EQ(b.at("size"), 5);
  EXPECT_TRUE(b.at("modified").is_int64());
  const auto& dangling = reply->at("entries").as_array()[6].as_object();
  // A dangling link cannot be stat'ed, so its size is 0 and its modified time is null.
  EXPECT_EQ(dangling.at("size"), 0);
  EXPECT_TRUE(dangling.at("modified").is_null());
}

TEST_F(LocalListTest, RepairsNamesThatAreNotUtf8ForDisplay) {
  fs::create_directories(dir / "odd");
  // Each of the two bytes that are not valid UTF-8 is expected to become its own three-byte
  // replacement sequence, while the rest of the name stays as it was.
  write(dir / "odd" / "bad\xff\xfename", "x");
  auto reply = list({{"path", (dir / "odd").string()}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(names(*reply), (std::vector<std::string>{"bad\xef\xbf\xbd\xef\xbf\xbdname"}));
}

TEST_F(LocalListTest, StartsAtHomeAndStopsAtTheRoot) {
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  fs::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  // With no path, or an empty one, the listing starts at HOME; HOME is restored before any
  // assertion, so a failed assertion cannot leave it changed.
  auto absent = list({});
  auto empty = list({{"path", ""}});
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(absent.has_value()) << absent.error();
  EXPECT_EQ(absent->at("path"), json::value(fs::canonical(dir / "home").string()));
  EXPECT_EQ(*empty, *absent);

  auto root = list({{"path", "/"}});
  ASSERT_TRUE(root.has_value()) << root.error();
  // At the root the path stays "/" and there is no parent.
  EXPECT_EQ(root->at("path"), "/");
  EXPECT_TRUE(root->at("parent").is_null());
}

// The reply's error text, read as an unprivileged user when the tests run as root, who
// reads any folder: the child drops to nobody and hands the text back through a pipe.
std::string error_as_unprivileged(const std::function<bridge::Reply()>& list) {
  // A non-root user is already refused by the permissions, so no child process is needed.
  if (::geteuid() != 0) {
    auto reply = list();
    return reply ? "listed" : std::string(reply.error().as_string());
  }
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // The child does the listing; the parent only collects the text.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string text = "could not drop privileges";
    // setgid must come before setuid, because once the user id is dropped the process may no
    // longer change its group.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      auto reply = list();
      text = reply ? "listed" : std::string(reply.error().as_string());
    }
    // _exit skips the atexit handlers and static destructors inherited from the parent, which
    // would otherwise run a second time in the child.
    [[maybe_unused]] auto written = ::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

TEST_F(LocalListTest, RefusesWhatCannotBeListed) {
  fs::create_directories(dir / "tree" / "locked");
  write(dir / "plain.txt", "x");
  // Others may walk to the locked folder, but not read it.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(dir / "tree", fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(dir / "tree" / "locked", fs::perms::none);
  struct Case {
    std::string path;
    std::string error;
  };
  // The three cases are a path that does not exist, a path that is a file, and a relative path;
  // each error text ends with the path as it was given.
  const Case cases[] = {
      {(dir / "nowhere").string(), "未找到: 本地目录不存在: " + (dir / "nowhere").string()},
      {(dir / "plain.txt").string(), "参数错误: 不是本地目录: " + (dir / "plain.txt").string()},
      {"relative/dir", "参数错误: 本地路径必须是绝对路径: relative/dir"},
  };
  for (const auto& c : cases) {
    auto reply = list({{"path", c.path}});
    ASSERT_FALSE(reply.has_value()) << c.path;
    EXPECT_EQ(reply.error().as_string(), c.error);
  }
  const auto locked = (dir / "tree" / "locked").string();
  // The expected text ends with strerror's wording for EACCES.
  EXPECT_EQ(error_as_unprivileged([&] { return list({{"path", locked}}); }), "文件传输错误: 读取本地目录失败: Permission denied");
}

}  // namespace
}  // namespace vorpex::app
