// Writing, validating and removing the rig's sudoers drop-in, and the password account.
#include "rig/sudo.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "rig/process.hpp"
#include "rig/workdir.hpp"

namespace vorpex::rig {
namespace {

// Mirrors make_user for the second account. While holding the user.lock file lock that test_user
// also takes, it creates the account if missing, always resets the password through chpasswd, then
// reads the home directory, uid and gid back from the password database.
Expected<TestUser> make_sudo_user() {
  if (auto dir = workdir(); !dir) return tl::unexpected(dir.error());
  FileLock lock(std::filesystem::path(kRigRoot) / "user.lock");
  if (!lock.held()) return fail(fmt::format("cannot lock the rig's user file: {}", std::strerror(errno)));
  if (::getpwnam(kSudoUserName) == nullptr) {
    auto made = run_checked({"/usr/sbin/useradd", "-m", "-s", "/bin/bash", kSudoUserName});
    if (!made) return tl::unexpected(made.error());
  }
  auto set = run_checked({"/usr/sbin/chpasswd"}, {}, fmt::format("{}:{}\n", kSudoUserName, kSudoUserPassword));
  if (!set) return tl::unexpected(set.error());
  const passwd* pw = ::getpwnam(kSudoUserName);
  if (pw == nullptr) return fail(fmt::format("user {} is missing after useradd", kSudoUserName));
  return TestUser{kSudoUserName, kSudoUserPassword, pw->pw_dir, pw->pw_uid, pw->pw_gid};
}

}  // namespace

// Caches the result per process under a mutex. A failed attempt is not kept, so the next call
// tries again; a success is returned as a copy on every later call.
Expected<TestUser> sudo_password_user() {
  static std::mutex mutex;
  static std::optional<Expected<TestUser>> user;
  std::lock_guard lock(mutex);
  if (!user || !*user) user = make_sudo_user();
  return **user;
}

// Needs an executable sudo and the password account to exist before the rules name it. The file
// name carries the process id, so concurrent test processes each get their own drop-in.
Expected<SudoRules> SudoRules::install() {
  if (::access("/usr/bin/sudo", X_OK) != 0) return fail("sudo is not installed (scripts/setup installs it)");
  if (auto u = sudo_password_user(); !u) return tl::unexpected(u.error());
  // sudo's includedir skips names with a dot: the staged file is inert until renamed.
  const std::filesystem::path path = fmt::format("/etc/sudoers.d/vorpex-rig-{}", ::getpid());
  const std::filesystem::path staged = fmt::format("/etc/sudoers.d/vorpex-rig-{}.staged", ::getpid());
  {
    std::ofstream out(staged, std::ios::trunc);
    out << fmt::format("{} ALL=(ALL) NOPASSWD: ALL\n{} ALL=(ALL) ALL\n", kTestUserName, kSudoUserName);
    if (!out) return fail(fmt::format("cannot write {}", staged.string()));
  }
  // Replaces the file's permissions with read access for owner and group only, matching the
  // read-only mode usually required of sudoers files.
  std::filesystem::permissions(staged, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  // visudo -cf checks only the staged file. On a syntax error the staged file is removed, so no
  // rejected rules are left behind.
  if (auto ok = run_checked({"/usr/sbin/visudo", "-cf", staged.string()}); !ok) {
    std::filesystem::remove(staged);
    return tl::unexpected(ok.error());
  }
  std::error_code ec;
  // Renaming within the same directory makes the checked rules appear at once under the name sudo
  // reads.
  std::filesystem::rename(staged, path, ec);
  if (ec) return fail(fmt::format("cannot install {}: {}", path.string(), ec.message()));
  return SudoRules(path);
}

SudoRules::~SudoRules() {
  // A moved-from object has an empty path and removes nothing. Removal errors are ignored.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace vorpex::rig
