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

Expected<TestUser> test_user() {
  static std::mutex mutex;
  static std::optional<Expected<TestUser>> user;
  std::lock_guard lock(mutex);
  if (!user || !*user) user = make_user();
  return **user;
}

}  // namespace vorpex::rig
