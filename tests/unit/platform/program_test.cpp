// Replacing a program file: the new bytes in place, the old build kept until forgotten,
// nothing changed on failure, and the package manager's marker; restarting leaves the new
// program no children of the old one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/program.hpp"

namespace vorpex::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ProgramTest : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("vorpex-program-" + std::to_string(::getpid()));
  fs::path program = dir / "vorpex";
  void SetUp() override {
    fs::create_directories(dir);
    std::ofstream(program) << "old build";
    fs::permissions(program, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ProgramTest, ReplacesAndKeepsTheOldBuildUntilForgotten) {
  const std::string fresh = "new build";
  auto staged = stage_update(program, as_bytes(fresh));
  ASSERT_TRUE(staged);
  EXPECT_EQ(*staged, program);
  EXPECT_EQ(read(program), "new build");
  EXPECT_TRUE(fs::status(program).permissions() == (fs::status(program).permissions() | fs::perms::owner_exec));
  EXPECT_EQ(read(dir / "vorpex.old"), "old build");
  EXPECT_FALSE(fs::exists(dir / "vorpex.new"));
  forget_previous_update(program);
  EXPECT_FALSE(fs::exists(dir / "vorpex.old"));
}

TEST_F(ProgramTest, LeavesTheProgramAsItWasWhenItCannotWrite) {
  // A folder where the new build would be written: creating it fails, even for root.
  fs::create_directory(dir / "vorpex.new");
  fs::create_directory(dir / "vorpex.new" / "x");
  const std::string fresh = "new build";
  auto replaced = stage_update(program, as_bytes(fresh));
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().detail.find("vorpex.new"), std::string::npos) << replaced.error().detail;
  EXPECT_EQ(read(program), "old build");
  EXPECT_FALSE(fs::exists(dir / "vorpex.old"));
}

TEST_F(ProgramTest, SeesThePackageManagersMarker) {
  EXPECT_FALSE(installed_by_package(program));
  std::ofstream(dir / kPackageMarker).close();
  EXPECT_TRUE(installed_by_package(program));
}

// The processes whose parent is `parent`, zombies included.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      out.push_back(std::stoi(entry.path().filename().string()));
  }
  return out;
}

pid_t start_child(void (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

// The restarting process has a child that already ended, one that ends when asked and
// one that ignores the request; the program it execs has none of them.
TEST(ProgramRestartTest, LeavesTheNewProgramNoChildrenOfTheOldOne) {
  const fs::path sleep = fs::canonical("/bin/sleep");
  const pid_t restarting = ::fork();
  ASSERT_GE(restarting, 0);
  if (restarting == 0) {
    start_child([] {});
    start_child([] { ::pause(); });
    start_child([] {
      ::signal(SIGTERM, SIG_IGN);
      ::pause();
    });
    run_staged_update(sleep, {"30"});
    ::_exit(1);
  }
  std::error_code ec;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::read_symlink("/proc/" + std::to_string(restarting) + "/exe", ec) != sleep &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(restarting) + "/exe", ec), sleep);
  const auto left = children_of(restarting);
  EXPECT_TRUE(left.empty()) << left.size() << " children left";
  for (const pid_t child : left) ::kill(child, SIGKILL);
  ::kill(restarting, SIGKILL);
  ::waitpid(restarting, nullptr, 0);
}

}  // namespace
}  // namespace vorpex::platform
