// Home folder and login name on Linux: the environment first (what the user's shell
// says), then the password database for processes started without one.
#include "platform/user.hpp"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace vorpex::platform {
namespace {

std::optional<std::string> env(const char* name) {
  if (const char* v = std::getenv(name); v && *v) return std::string(v);
  return std::nullopt;
}

// The reentrant form: other threads may be reading the password database too.
template <class F>
auto from_password_database(F field) -> std::optional<std::string> {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  const char* value = field(*found);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto h = env("HOME")) return std::filesystem::path(*h);
  if (auto h = from_password_database([](const passwd& p) { return p.pw_dir; })) return std::filesystem::path(*h);
  return std::nullopt;
}

std::optional<std::string> current_user_name() {
  if (auto u = env("USER")) return u;
  if (auto u = env("LOGNAME")) return u;
  return from_password_database([](const passwd& p) { return p.pw_name; });
}

}  // namespace vorpex::platform
