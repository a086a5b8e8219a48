// Home folder and login name on Windows, from the environment the user's session sets.
// Variables are read in their wide form so that non-ASCII names survive as UTF-8.
#include "platform/user.hpp"

#include <string>

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace vorpex::platform {
namespace {

std::optional<std::wstring> wide_env(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD written = GetEnvironmentVariableW(name, value.data(), size);
  if (written == 0 || written >= size) return std::nullopt;
  value.resize(written);
  return value;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto h = wide_env(L"USERPROFILE")) return std::filesystem::path(*h);
  if (auto h = wide_env(L"HOME")) return std::filesystem::path(*h);
  return std::nullopt;
}

std::optional<std::string> current_user_name() {
  if (auto u = wide_env(L"USERNAME")) return utf8_of(*u);
  return std::nullopt;
}

}  // namespace vorpex::platform
