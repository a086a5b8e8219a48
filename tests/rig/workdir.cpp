// Per-process rig directory below /run/vorpex-rig, and atomic file writes.
#include "rig/workdir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vorpex::rig {
namespace {

// Holder lives as a function-local static in workdir(), so its destructor runs at normal process
// exit and deletes the whole per-process tree, but only if the directory was actually created.
struct Holder {
  // Starting as a failure means the first workdir() call sees no directory and calls create().
  Expected<std::filesystem::path> dir = fail("not created");
  ~Holder() {
    if (dir) {
      std::error_code ignored;
      // The error_code overload keeps a failed removal from throwing out of a destructor that runs
      // during process exit.
      std::filesystem::remove_all(*dir, ignored);
    }
  }
};

Expected<std::filesystem::path> create() {
  // EEXIST is accepted because every test process shares this root and any one of them may have
  // made it first.
  if (::mkdir(kRigRoot, 0755) != 0 && errno != EEXIST) {
    return fail(fmt::format("cannot create {}: {}", kRigRoot, std::strerror(errno)));
  }
  std::string templ = fmt::format("{}/XXXXXX", kRigRoot);
  // mkdtemp replaces the XXXXXX in the string's own buffer, so on success templ holds the new
  // path; the directory is made 0700, and the chmod below opens it to 0711 so other users can pass
  // through it without listing it.
  if (::mkdtemp(templ.data()) == nullptr) {
    return fail(fmt::format("cannot create a directory in {}: {}", kRigRoot, std::strerror(errno)));
  }
  ::chmod(templ.c_str(), 0711);
  return std::filesystem::path(templ);
}

}  // namespace

// The mutex serialises first use across threads; a successful path is cached, while a failure
// stays in holder.dir and is retried on the next call.
Expected<std::filesystem::path> workdir() {
  static Holder holder;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (!holder.dir) holder.dir = create();
  return holder.dir;
}

Expected<std::filesystem::path> instance_dir(std::string_view name) {
  // The atomic counter gives each call in this process a distinct suffix: the first call with
  // "sshd" yields "<workdir>/sshd-1" and the next one "sshd-2".
  static std::atomic<int> counter{0};
  auto root = workdir();
  if (!root) return root;
  auto dir = *root / fmt::format("{}-{}", name, ++counter);
  // Unlike create(), EEXIST is an error here, because a fresh name is expected; the chmod that
  // follows is needed because mkdir's mode is reduced by the umask.
  if (::mkdir(dir.c_str(), 0711) != 0) {
    return fail(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  }
  ::chmod(dir.c_str(), 0711);
  return dir;
}

Status write_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  // Other test processes may write the same file at the same moment.
  auto temp = path;
  // The pid suffix, as in "authorized_keys.new-4242", gives each process its own temporary file,
  // so two writers never interleave bytes in one file; the last rename wins.
  temp += fmt::format(".new-{}", ::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  // fchmod sets the exact mode, because open's mode is reduced by the umask and is ignored when
  // the temporary file already exists.
  bool ok = ::fchmod(fd, mode) == 0;
  // write may accept fewer bytes than asked for, so the loop resumes at `done`; a return of 0 or
  // -1 ends it with ok false.
  for (std::size_t done = 0; ok && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // close is evaluated first, so the descriptor is always released, and rename runs only when
  // every earlier step succeeded; rename then replaces `path` in one step.
  ok = ::close(fd) == 0 && ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) return fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  return {};
}

// When open fails fd_ is -1 and held() is false; otherwise flock blocks until no other process
// holds the lock, and a flock failure also leaves held() false.
FileLock::FileLock(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Closing the descriptor drops the flock, which lets the next waiting process in.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vorpex::rig
