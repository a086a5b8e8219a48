// Private folders and files on Linux: created with 0700 / 0600 and set to exactly that
// with fchmod, since the umask may only take bits away (and a umask of 000 takes none).
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/os_text.hpp"
#include "platform/linux/fd.hpp"

namespace vorpex::platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kOthers = S_IRWXG | S_IRWXO;
constexpr std::string_view kLog = "vorpex::platform";

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Opens `path` for writing as a private file; O_NOFOLLOW so a link planted under the
// name cannot carry the write elsewhere.
Fd open_private(const fs::path& path, int extra_flags) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra_flags, kFileMode));
  if (fd.get() >= 0 && ::fchmod(fd.get(), kFileMode) != 0) return Fd(-1);
  return fd;
}

// The folders and files Vorpex itself keeps directly in the data directory.
constexpr std::array<std::string_view, 5> kOwnEntries = {"vorpex.db", "vorpex.db-wal", "vorpex.db-shm", "page-port",
                                                         "backgrounds"};

// Sets a regular file or folder of ours to its private mode; links and foreign entries
// are not touched.
void tighten(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & kOthers) == 0) return;
  if (S_ISDIR(st.st_mode)) ::chmod(path.c_str(), kFolderMode);
  else if (S_ISREG(st.st_mode)) ::chmod(path.c_str(), kFileMode);
}

void tighten_own_entries(const fs::path& dir) {
  for (const auto name : kOwnEntries) tighten(dir / name);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir / "backgrounds", ec)) tighten(entry.path());
}

}  // namespace

std::error_code create_private_directories(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir)
    if (auto parent = create_private_directories(dir.parent_path())) return parent;
  if (::mkdir(dir.c_str(), kFolderMode) != 0) {
    if (errno == EEXIST && fs::is_directory(dir, ec)) return {};
    return last_error();
  }
  // The umask may have taken bits; 0700 is what we asked for and never more.
  if (::chmod(dir.c_str(), kFolderMode) != 0) return last_error();
  return {};
}

std::error_code touch_private_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
  if (fd.get() < 0) return errno == EEXIST ? std::error_code() : last_error();
  if (::fchmod(fd.get(), kFileMode) != 0) return last_error();
  return {};
}

std::error_code write_private_file(const fs::path& path, std::string_view bytes) {
  Fd fd = open_private(path, O_TRUNC);
  if (fd.get() < 0) return last_error();
  if (auto written = write_all(fd.get(), bytes)) return written;
  if (fd.close() != 0) return last_error();
  return {};
}

std::error_code copy_to_private_file(const fs::path& source, const fs::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) return last_error();
  Fd out = open_private(target, O_TRUNC);
  if (out.get() < 0) return last_error();
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) break;
    if (auto written = write_all(out.get(), {buffer.data(), static_cast<std::size_t>(n)})) return written;
  }
  if (out.close() != 0) return last_error();
  return {};
}

Status prepare_data_dir(const fs::path& dir, bool chosen_by_user) {
  if (auto ec = create_private_directories(dir))
    return errors::internal("创建数据目录失败: " + ec.message());
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errors::internal("创建数据目录失败: " + text::errno_text(errno));
  if ((st.st_mode & kOthers) == 0) return {};
  const auto mode = st.st_mode & 07777;
  if (chosen_by_user) {
    log::warn(kLog, "数据目录 {} 的权限为 {:04o}，其他用户可以进入；建议改为 0700", text::path_utf8(dir), mode);
    return {};
  }
  if (::chmod(dir.c_str(), kFolderMode) != 0)
    return errors::internal(fmt::format("收紧数据目录权限失败: {}", text::errno_text(errno)));
  tighten_own_entries(dir);
  log::warn(kLog, "数据目录 {} 的权限为 {:04o}，已收紧为 0700（其中的数据库与文件为 0600）", text::path_utf8(dir), mode);
  return {};
}

}  // namespace vorpex::platform
