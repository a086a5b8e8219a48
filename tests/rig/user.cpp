// Creating the test account idempotently, serialised across test processes with flock.
#include "rig/user.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "rig/process.hpp"
#include "rig/workdir.hpp"

namespace vorpex::rig {
namespace {

// Under the user.lock file lock, creates the account with a home directory and bash shell if it is
// missing. It always resets the password through chpasswd, then reads the home directory, uid and
// gid back from the password database.
Expected<TestUser> make_user() {
  if (auto dir = workdir(); !dir) return tl::unexpected(dir.error());
  FileLock lock(std::filesystem::path(kRigRoot) / "user.lock");
  if (!lock.held())
    return fail(fmt::format("cannot lock the rig's user file: {}", std::strerror(errno)));
  if (::getpwnam(kTestUserName) == nullptr) {
    auto made = run_checked({"/usr/sbin/useradd", "-m", "-s", "/bin/bash", kTestUserName});
    if (!made) return tl::unexpected(made.error());
  }
  auto set = run_checked({"/usr/sbin/chpasswd"}, {},
                         fmt::format("{}:{}\n", kTestUserName, kTestUserPassword));
  if (!set) return tl::unexpected(set.error());
  const passwd* pw = ::getpwnam(kTestUserName);
  if (pw == nullptr) return fail(fmt::format("user {} is missing after useradd", kTestUserName));
  return TestUser{kTestUserName, kTestUserPassword, pw->pw_dir, pw->pw_uid, pw->pw_gid};
}

}  // namespace

// Caches the result per process under a mutex. A failure is not kept, so a later call retries
// make_user.
Expected<TestUser> test_user() {
  static std::mutex mutex;
  static std::optional<Expected<TestUser>> user;
  std::lock_guard lock(mutex);
  if (!user || !*user) user = make_user();
  return **user;
}

Status make_user_directories(const TestUser& user, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", path.string(), ec.message()));
  // Walks up from path, changing the owner of each level until it reaches the home directory,
  // which keeps its owner. For home/a/b, first b and then a are given to the user.
  for (auto p = path; p != user.home && p.has_relative_path(); p = p.parent_path()) {
    if (::chown(p.c_str(), user.uid, user.gid) != 0)
      return fail(fmt::format("cannot give {} to {}: {}", p.string(), user.name, std::strerror(errno)));
  }
  return {};
}

}  // namespace vorpex::rig
