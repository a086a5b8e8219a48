// Replacing and restarting the program on Linux: rename over the running file (its
// inode lives on until the process ends) and exec the new one.
#include "platform/program.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/os_text.hpp"

namespace vorpex::platform {
namespace fs = std::filesystem;
namespace {

fs::path sibling(const fs::path& program, std::string_view suffix) {
  fs::path p = program;
  p += suffix;
  return p;
}

tl::unexpected<AppError> io_failure(std::string_view what, const fs::path& path, int error) {
  return errors::internal(fmt::format("{} {} 失败: {}", what, text::path_utf8(path), text::errno_text(error)));
}

Status write_synced(const fs::path& path, ByteView bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return io_failure("创建", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      return io_failure("写入", path, error);
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) return io_failure("同步", path, error);
  return {};
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::vector<pid_t> children() {
  std::vector<pid_t> out;
  std::error_code ec;
  const pid_t self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + end_of_name + 1, " %c %d", &state, &parent) == 2 && parent == self)
      out.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return out;
}

// Reaps every child that has ended; true once none is left.
bool reap_ended() {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid < 0) return errno == ECHILD;
    if (pid == 0) return false;
  }
}

// The web view's helper processes outlive the window by a moment; a new build execed
// now would inherit them and keep them as zombies it never reaps. They are asked to
// end, then made to.
void end_children() {
  constexpr auto kGrace = std::chrono::seconds(2);
  for (const pid_t pid : children()) ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  while (!reap_ended()) {
    if (std::chrono::steady_clock::now() > deadline) {
      for (const pid_t pid : children()) ::kill(pid, SIGKILL);
      while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Result<fs::path> executable_path() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return errors::internal("找不到程序文件: " + ec.message());
  return path;
}

bool installed_by_package(const fs::path& program) {
  std::error_code ec;
  return fs::exists(program.parent_path() / kPackageMarker, ec);
}

Result<fs::path> stage_update(const fs::path& program, ByteView bytes) {
  const auto fresh = sibling(program, ".new");
  const auto previous = sibling(program, ".old");
  ::unlink(fresh.c_str());  // left by an attempt that was interrupted
  if (auto written = write_synced(fresh, bytes); !written) {
    ::unlink(fresh.c_str());
    return tl::unexpected(written.error());
  }
  ::unlink(previous.c_str());
  if (::link(program.c_str(), previous.c_str()) != 0) {
    const int error = errno;
    ::unlink(fresh.c_str());
    return io_failure("保留旧版本", previous, error);
  }
  if (::rename(fresh.c_str(), program.c_str()) != 0) {
    const int error = errno;
    ::unlink(fresh.c_str());
    ::unlink(previous.c_str());
    return io_failure("替换", program, error);
  }
  sync_folder(program.parent_path());
  return program;
}

void forget_previous_update(const fs::path& program) { ::unlink(sibling(program, ".old").c_str()); }

AppError run_staged_update(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  end_children();
  // Sockets, the database and the instance lock must not live on in the new process.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(program.c_str(), argv.data());
  const int error = errno;
  const auto previous = sibling(program, ".old");
  ::rename(previous.c_str(), program.c_str());
  return AppError{AppError::Kind::internal,
                  fmt::format("启动新版本 {} 失败: {}", text::path_utf8(program), text::errno_text(error))};
}

}  // namespace vorpex::platform
