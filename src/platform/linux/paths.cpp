// Per-user folders on Linux, following the XDG base directory rules.
#include "platform/paths.hpp"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace vorpex::platform {
namespace {

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::filesystem::temp_directory_path();
}

std::filesystem::path xdg(const char* variable, const char* fallback) {
  // The XDG rules ignore relative values.
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  return home() / fallback;
}

}  // namespace

std::filesystem::path data_dir() {
  if (const char* v = std::getenv("VORPEX_DATA_DIR"); v && *v) return v;
  return xdg("XDG_DATA_HOME", ".local/share") / "Vorpex" / "data";
}

bool data_dir_chosen_by_user() {
  const char* v = std::getenv("VORPEX_DATA_DIR");
  return v && *v;
}

std::filesystem::path config_dir() { return xdg("XDG_CONFIG_HOME", ".config") / "Vorpex"; }

}  // namespace vorpex::platform
