// Per-user folders on Windows: the roaming application-data folder, then APPDATA, then
// the temporary folder, each with Vorpex below it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <optional>
#include <string>

#include "platform/paths.hpp"

namespace vorpex::platform {
namespace {

// A variable that is set and not empty.
std::optional<std::wstring> environment(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed <= 1) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), needed);
  if (written == 0 || written >= needed) return std::nullopt;
  value.resize(written);
  return value;
}

std::filesystem::path roaming_app_data() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(hr) && folder) found = std::filesystem::path(folder);
  // The buffer must be released whether or not the call succeeded.
  CoTaskMemFree(folder);
  if (found) return *found;
  if (auto app_data = environment(L"APPDATA")) return std::filesystem::path(*app_data);
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path data_dir() {
  if (auto overridden = environment(L"VORPEX_DATA_DIR")) return std::filesystem::path(*overridden);
  return config_dir() / L"data";
}

bool data_dir_chosen_by_user() { return environment(L"VORPEX_DATA_DIR").has_value(); }

std::filesystem::path config_dir() { return roaming_app_data() / L"Vorpex"; }

}  // namespace vorpex::platform
