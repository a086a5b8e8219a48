// Replacing a program file: the new bytes in place, the old build kept until forgotten,
// nothing changed on failure, and the package manager's marker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace vorpex::platform
