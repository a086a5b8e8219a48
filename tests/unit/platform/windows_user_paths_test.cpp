// Where Vorpex keeps its files on Windows and who the user is, as Wine's Windows reports
// them: the roaming application-data folder, the variables that override or stand in for
// it, and names that are not ASCII.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/os_text.hpp"
#include "platform/paths.hpp"
#include "platform/user.hpp"

namespace vorpex::platform {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the old values back afterwards.
class Environment {
 public:
  void set(const wchar_t* name, const wchar_t* value) {
    wchar_t old[32768];
    const DWORD n = GetEnvironmentVariableW(name, old, 32768);
    saved_.push_back({name, n > 0 ? std::optional<std::wstring>(old) : std::nullopt});
    SetEnvironmentVariableW(name, value);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

fs::path roaming_folder() {
  PWSTR folder = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)));
  fs::path found(folder);
  CoTaskMemFree(folder);
  return found;
}

TEST(WindowsPaths, DataLivesInTheRoamingApplicationDataFolder) {
  Environment env;
  env.set(L"VORPEX_DATA_DIR", nullptr);
  const fs::path roaming = roaming_folder();
  EXPECT_EQ(config_dir(), roaming / "Vorpex");
  EXPECT_EQ(data_dir(), roaming / "Vorpex" / "data");
  // The known folder is what APPDATA names in a normal session.
  wchar_t app_data[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", app_data, MAX_PATH), 0u);
  EXPECT_TRUE(fs::equivalent(roaming, fs::path(app_data)));
}

TEST(WindowsPaths, VorpexDataDirOverridesEvenWithANonAsciiName) {
  Environment env;
  const fs::path chosen = fs::temp_directory_path() / L"数据 目录";
  env.set(L"VORPEX_DATA_DIR", chosen.c_str());
  EXPECT_EQ(data_dir(), chosen);
  EXPECT_EQ(text::path_utf8(data_dir().filename()), "数据 目录");
  env.set(L"VORPEX_DATA_DIR", L"");
  EXPECT_EQ(data_dir(), roaming_folder() / "Vorpex" / "data") << "an empty override counts as unset";
}

TEST(WindowsUser, HomeAndNameComeFromTheSessionVariables) {
  Environment env;
  env.set(L"USERPROFILE", L"C:\\Users\\张三");
  env.set(L"HOME", L"C:\\home\\other");
  env.set(L"USERNAME", L"张三");
  EXPECT_EQ(home_dir(), fs::path(L"C:\\Users\\张三"));
  EXPECT_EQ(current_user_name(), "张三");

  env.set(L"USERPROFILE", nullptr);
  EXPECT_EQ(home_dir(), fs::path(L"C:\\home\\other")) << "HOME stands in for USERPROFILE";
  env.set(L"HOME", L"");
  env.set(L"USERNAME", nullptr);
  EXPECT_EQ(home_dir(), std::nullopt);
  EXPECT_EQ(current_user_name(), std::nullopt);
}

TEST(WindowsUser, TheSessionsOwnNameIsTheLoginName) {
  wchar_t name[256];
  DWORD size = 256;
  ASSERT_TRUE(GetUserNameW(name, &size));
  auto reported = current_user_name();
  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ(text::utf8_path(*reported), fs::path(name));
}

}  // namespace
}  // namespace vorpex::platform
