// The whole process: it serves after a clean start, and refuses to start, before
// anything listens, on a file that is not a database or a vault it cannot unwrap.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "core/locked.hpp"
#include "platform/key_protector.hpp"
#include "store/schema.hpp"
#include "store/vault.hpp"

namespace vorpex::app {
namespace {

namespace fs = std::filesystem;

struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How the binary is started: its environment (the data and configuration folders), the
// umask, and a shell command run while it serves.
struct Launch {
  std::string env;
  std::string umask = "022";
  std::string during = ":";
};

// Starts the binary, runs `during` once it printed its address (or ended on its own),
// stops it with SIGTERM, and collects what it wrote.
Run run_vorpex(const Launch& launch, const fs::path& scratch) {
  const auto out = scratch / "out.txt", err = scratch / "err.txt";
  // The files of an earlier run go first: the background start truncates them only once it
  // runs, and the wait below could take the earlier run's address for this one's.
  const std::string cmd = "rm -f '" + out.string() + "' '" + err.string() + "'; umask " + launch.umask + "; " +
                          launch.env + " '" + VORPEX_BINARY + "' --serve >'" +
                          out.string() + "' 2>'" + err.string() +
                          "' & pid=$!; for i in $(seq 1 100); do [ -s '" + out.string() +
                          "' ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; " + launch.during +
                          "; kill -TERM $pid 2>/dev/null; wait $pid";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

Run run_vorpex(const fs::path& data, const fs::path& config, const fs::path& scratch) {
  return run_vorpex({"VORPEX_DATA_DIR='" + data.string() + "' XDG_CONFIG_HOME='" + config.string() + "'"}, scratch);
}

class StartupTest : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("vorpex-startup-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(root); }
  void TearDown() override { fs::remove_all(root); }
};

TEST_F(StartupTest, FirstStartCreatesEverythingAndASecondStartReadsTheSameVault) {
  const auto data = root / "new" / "data", config = root / "config";
  const auto first = run_vorpex(data, config, root);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with("http://127.0.0.1:")) << first.out;
  EXPECT_NE(first.out.find("/#token="), std::string::npos);
  ASSERT_TRUE(fs::exists(data / "vorpex.db"));

  // A secret stored under the first start's key stays readable after a second start.
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::int64_t id = 0;
  {
    auto db = store::Database::open(data / "vorpex.db");
    auto key = store::load_or_create_data_key(*db, *platform::default_key_protector());
    ASSERT_TRUE(key.has_value()) << key.error().display();
    Locked<store::Database> locked_db(std::move(*db), "db");
    Locked<store::DataKey> locked_key(std::move(*key), "key");
    id = *store::Vault(locked_db, locked_key).store_secret("password", "hunter2", "web");
  }
  EXPECT_EQ(run_vorpex(data, config, root).exit_code, 0);
  auto db = store::Database::open(data / "vorpex.db");
  auto key = store::load_or_create_data_key(*db, *platform::default_key_protector());
  ASSERT_TRUE(key.has_value());
  Locked<store::Database> locked_db(std::move(*db), "db");
  Locked<store::DataKey> locked_key(std::move(*key), "key");
  EXPECT_EQ(*store::Vault(locked_db, locked_key).read_secret(id), "hunter2");
}

TEST_F(StartupTest, RefusesToStartWithTheTextOfWhatFailed) {
  // Not a database: left exactly as it was.
  const auto junk_dir = root / "junk";
  fs::create_directories(junk_dir);
  const std::string junk(4096, 'x');
  std::ofstream(junk_dir / "vorpex.db") << junk;
  const auto not_db = run_vorpex(junk_dir, root / "config", root);
  EXPECT_NE(not_db.exit_code, 0);
  EXPECT_EQ(not_db.out, "");
  EXPECT_EQ(not_db.err, "打开数据库失败: 数据库错误: file is not a database\n");
  std::ifstream in(junk_dir / "vorpex.db");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);

  // A data directory that cannot be created.
  std::ofstream(root / "a-file") << "x";
  const auto no_dir = run_vorpex(root / "a-file" / "data", root / "config", root);
  EXPECT_NE(no_dir.exit_code, 0);
  EXPECT_TRUE(no_dir.err.starts_with("打开数据库失败: 内部错误: 创建数据目录失败: ")) << no_dir.err;

  // A database copied into another user's data directory: its key cannot be unwrapped there.
  const auto mine = root / "mine", theirs = root / "theirs";
  ASSERT_EQ(run_vorpex(mine, root / "my-config", root).exit_code, 0);
  fs::create_directories(theirs);
  fs::copy_file(mine / "vorpex.db", theirs / "vorpex.db");
  const auto before = fs::file_size(theirs / "vorpex.db");
  const auto copied = run_vorpex(theirs, root / "their-config", root);
  EXPECT_NE(copied.exit_code, 0);
  EXPECT_EQ(copied.out, "");
  EXPECT_TRUE(copied.err.starts_with("初始化保险库失败: 加密错误: 无法读取保险库主密钥: 加密错误: ")) << copied.err;
  EXPECT_EQ(fs::file_size(theirs / "vorpex.db"), before);
  EXPECT_FALSE(fs::exists(root / "their-config" / "Vorpex" / "keyring"));
}

// "path mode" lines, as `stat -c '%n %a'` writes them for the files given.
std::string modes_command(const fs::path& dir, const fs::path& into) {
  return "cd '" + dir.string() + "' && stat -c '%n %a' . vorpex.db vorpex.db-wal vorpex.db-shm page-port >'" +
         into.string() + "' 2>&1; cd /";
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whatever the umask, the data directory is the user's alone and so are the database,
// its WAL and shared-memory files (looked at while it serves) and the remembered port.
TEST_F(StartupTest, CreatesAPrivateDataDirectoryUnderAnyUmask) {
  for (const std::string umask : {"022", "000"}) {
    const auto data = root / ("data-" + umask) / "inner", modes = root / ("modes-" + umask);
    const auto run = run_vorpex({"VORPEX_DATA_DIR='" + data.string() + "' XDG_CONFIG_HOME='" +
                                     (root / "config").string() + "'",
                                 umask, modes_command(data, modes)},
                                root);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(slurp(modes), ". 700\nvorpex.db 600\nvorpex.db-wal 600\nvorpex.db-shm 600\npage-port 600\n")
        << "umask " << umask;
    EXPECT_EQ(mode_of(data.parent_path()), 0700u) << "a folder created on the way is private too";
  }
}

// A default data directory that an earlier version left open is tightened with a log
// line; a folder the user named keeps its mode and only gets a warning.
TEST_F(StartupTest, TightensTheDefaultDataDirectoryButOnlyWarnsAboutAChosenOne) {
  const auto xdg = root / "share", chosen = root / "chosen", config = root / "config";
  const auto old_default = xdg / "Vorpex" / "data";
  for (const auto& dir : {old_default, chosen}) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  }
  // An empty file is an empty database; it keeps the mode an earlier version gave it.
  std::ofstream(old_default / "vorpex.db").close();
  fs::permissions(old_default / "vorpex.db", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const std::string common = "VORPEX_LOG=warn XDG_CONFIG_HOME='" + config.string() + "' ";

  const auto tightened =
      run_vorpex({"env -u VORPEX_DATA_DIR " + common + "XDG_DATA_HOME='" + xdg.string() + "'"}, root);
  EXPECT_EQ(tightened.exit_code, 0) << tightened.err;
  EXPECT_EQ(mode_of(old_default), 0700u);
  EXPECT_EQ(mode_of(old_default / "vorpex.db"), 0600u);
  EXPECT_NE(tightened.err.find("已收紧为 0700"), std::string::npos) << tightened.err;

  const auto warned = run_vorpex({common + "VORPEX_DATA_DIR='" + chosen.string() + "'"}, root);
  EXPECT_EQ(warned.exit_code, 0) << warned.err;
  EXPECT_EQ(mode_of(chosen), 0755u);
  EXPECT_EQ(mode_of(chosen / "vorpex.db"), 0600u) << "what Vorpex creates there is still private";
  EXPECT_NE(warned.err.find("的权限为 0755，其他用户可以进入；建议改为 0700"), std::string::npos) << warned.err;
}

}  // namespace
}  // namespace vorpex::app
