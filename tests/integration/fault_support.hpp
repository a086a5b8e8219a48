// What the fault matrix needs beside the command fixture: a page that keeps notices, a
// small tmpfs that fills up, another process holding the database's write lock, a plain
// TCP client for forwards, and a look at files and transfer records.
#pragma once

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "editor_support.hpp"
#include "session/output_sink.hpp"

namespace vorpex::app::test {

// The page's end of a session: terminal output and the notices, in order.
class NoticePage final : public session::OutputChannel {
 public:
  boost::asio::awaitable<bool> send(Bytes frame, bool is_data) override {
    std::lock_guard lock(mutex_);
    if (is_data) output_.append(frame.begin() + 1, frame.end());
    else if (frame.at(0) == static_cast<std::uint8_t>(session::FrameType::notice)) notices_.emplace_back(frame.begin() + 1, frame.end());
    co_return true;
  }
  void on_close(std::function<void()>) override {}

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::vector<std::string> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }

 private:
  mutable std::mutex mutex_;
  std::string output_;
  std::vector<std::string> notices_;
};

// A tmpfs of `size` mounted on `dir` (made if missing), owned by `uid`/`gid`: a disk that
// fills up after a few writes.
class SmallDisk {
 public:
  static std::optional<std::string> mount(const fs::path& dir, std::string_view size, uid_t uid, gid_t gid,
                                          std::optional<SmallDisk>& into) {
    fs::create_directories(dir);
    const auto options = fmt::format("size={},uid={},gid={},mode=0755", size, uid, gid);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return fmt::format("cannot mount a tmpfs on {}: {}", dir.string(), std::strerror(errno));
    }
    into.emplace(dir);
    return std::nullopt;
  }
  explicit SmallDisk(fs::path dir) : dir_(std::move(dir)) {}
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() { ::umount2(dir_.c_str(), MNT_DETACH); }

 private:
  fs::path dir_;
};

// Another process in the middle of a write transaction on the database file. It says so
// through a shell command: its own output is buffered until it ends.
class DatabaseLockHolder {
 public:
  static rig::Expected<DatabaseLockHolder> start(const fs::path& db, const fs::path& log) {
    auto process = rig::Process::spawn(
        {{"/usr/bin/sqlite3", db.string(), "BEGIN IMMEDIATE;", ".system echo holding", ".system sleep 60"}, {}, log});
    if (!process) return tl::unexpected(process.error());
    DatabaseLockHolder holder(std::move(*process));
    auto ready = rig::wait_until(
        holder.process_, [&log] { return rig::read_text(log).find("holding") != std::string::npos; }, 10s,
        "the lock holder", log);
    if (!ready) return tl::unexpected(ready.error());
    return holder;
  }
  void stop() { process_.stop(100ms); }

 private:
  explicit DatabaseLockHolder(rig::Process p) : process_(std::move(p)) {}
  rig::Process process_;
};

// A blocking client of a local port; -1 when it cannot connect.
inline int connect_local(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `text` arrived (true) or the stream ends, fails or stays silent for `limit`.
inline bool read_until(int fd, std::string_view text, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  while (got.find(text) == std::string::npos) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Whether the stream ends (end of file or reset) within `limit`, whatever it still carries.
inline bool ends_within(int fd, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
  return false;
}

// The names in `dir`, sorted; empty when it cannot be read.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A sparse file of `bytes`: large enough that a transfer is still running when the fault
// strikes, yet nothing on disk.
inline void make_sparse(const fs::path& p, std::uintmax_t bytes) {
  std::ofstream(p).close();
  fs::resize_file(p, bytes);
}

}  // namespace vorpex::app::test
