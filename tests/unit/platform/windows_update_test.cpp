// Handing an update to the installer on Windows, as far as it can be shown without running
// one: the package written to the user's temporary folder (spaces and non-ASCII names in
// its path included), replaced by a later one and removed by the next start, and the
// passive-mode command line read back whole by Windows' own parser.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/program.hpp"
#include "platform/windows/installer.hpp"

namespace vorpex::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::wstring> parsed(const std::wstring& line) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(args, args + count);
  LocalFree(args);
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(InstallerCommandLine, NamesThePackageWholeInPassiveMode) {
  const fs::path installer = LR"(C:\windows\system32\msiexec.exe)";
  const std::vector<std::wstring> packages = {
      LR"(C:\Temp\vorpex-update.msi)",
      LR"(C:\Users\Zhang San\AppData\Local\Temp\vorpex-update.msi)",
      L"C:\\Users\\\u5f20\u4e09\\Temp Files\\vorpex-update.msi",
      LR"(\\server\share with space\vorpex-update.msi)",
  };
  for (const auto& package : packages) {
    const auto args = parsed(installer_command_line(installer, package));
    const std::vector<std::wstring> expected = {installer.wstring(), L"/i", package, L"/passive"};
    EXPECT_EQ(args, expected);
  }
}

// Points TMP (read first by GetTempPathW) at a folder of the test's own.
class StagedPackageTest : public ::testing::Test {
 protected:
  fs::path folder = fs::temp_directory_path() / L"vorpex update \u5347\u7ea7";
  wchar_t saved[MAX_PATH + 1] = {};
  DWORD saved_length = 0;

  void SetUp() override {
    saved_length = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
    fs::create_directories(folder);
    SetEnvironmentVariableW(L"TMP", folder.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TMP", saved_length > 0 ? saved : nullptr);
    fs::remove_all(folder);
  }
};

TEST_F(StagedPackageTest, IsWrittenReplacedAndForgotten) {
  const fs::path program = LR"(C:\Program Files\Vorpex\vorpex.exe)";
  auto first = stage_update(program, as_bytes(std::string("first package")));
  ASSERT_TRUE(first) << first.error().detail;
  EXPECT_EQ(fs::canonical(first->parent_path()), fs::canonical(folder));
  EXPECT_EQ(first->filename(), L"vorpex-update.msi");
  EXPECT_EQ(read(*first), "first package");

  auto second = stage_update(program, as_bytes(std::string("second")));
  ASSERT_TRUE(second) << second.error().detail;
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read(*second), "second");

  forget_previous_update(program);
  EXPECT_FALSE(fs::exists(*second));
}

TEST_F(StagedPackageTest, FailsWithoutLeavingAFileWhenTheFolderIsGone) {
  fs::remove_all(folder);
  auto staged = stage_update(LR"(C:\Vorpex\vorpex.exe)", as_bytes(std::string("package")));
  EXPECT_FALSE(staged);
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace vorpex::platform
