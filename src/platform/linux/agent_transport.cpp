// The agent on Linux: the unix stream socket named by SSH_AUTH_SOCK, used non-blocking so
// that every wait ends at the caller's deadline or at interrupt().
#include "platform/agent_transport.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/os_text.hpp"

namespace vorpex::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The OpenSSH agent refuses longer messages, so a longer reply is not an agent's and must
// not size an allocation.
constexpr std::uint32_t kMaxReply = 256 * 1024;
// A unix socket whose listen backlog is full refuses a non-blocking connect with EAGAIN
// instead of queueing it; the agent is busy, not gone, so try again shortly.
constexpr auto kBusyRetry = std::chrono::milliseconds(50);

tl::unexpected<AppError> timed_out() { return errors::connection("代理没有及时回应"); }

// Whole milliseconds left, rounded up so that a wait never ends before the deadline.
int millis_left(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 24 * 3600 * 1000));
}

class UnixAgentConnection final : public AgentConnection {
 public:
  explicit UnixAgentConnection(int fd) : fd_(fd) {}
  ~UnixAgentConnection() override { ::close(fd_); }
  UnixAgentConnection(const UnixAgentConnection&) = delete;
  UnixAgentConnection& operator=(const UnixAgentConnection&) = delete;

  Result<Bytes> exchange(ByteView request, Clock::time_point deadline) override {
    if (broken_) return errors::connection("与代理的连接已不可用");
    auto reply = transact(request, deadline);
    if (!reply) broken_ = true;
    return reply;
  }

  // shutdown() wakes a poll() blocked on the socket in another thread, and the descriptor
  // stays open until the destructor, so no other file can take its number meanwhile.
  void interrupt() override {
    interrupted_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  Result<Bytes> transact(ByteView request, Clock::time_point deadline) {
    if (Clock::now() >= deadline) return timed_out();
    Bytes frame;
    frame.reserve(4 + request.size());
    const auto size = static_cast<std::uint32_t>(request.size());
    for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<std::uint8_t>(size >> shift));
    frame.insert(frame.end(), request.begin(), request.end());
    if (auto sent = send_all(frame, deadline); !sent) return tl::unexpected(sent.error());

    std::uint8_t header[4];
    if (auto got = recv_exact(header, deadline); !got) return tl::unexpected(got.error());
    const std::uint32_t length = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                 std::uint32_t{header[2]} << 8 | std::uint32_t{header[3]};
    if (length == 0) return errors::connection("代理返回了空应答");
    if (length > kMaxReply)
      return errors::connection(fmt::format("代理声称应答长度为 {} 字节", length));
    Bytes body(length);
    if (auto got = recv_exact(body, deadline); !got) return tl::unexpected(got.error());
    return body;
  }

  Status wait(short events, Clock::time_point deadline) {
    for (;;) {
      if (interrupted_) return errors::connection("代理请求已取消");
      const int ms = millis_left(deadline);
      if (ms == 0) return timed_out();
      pollfd p{fd_, events, 0};
      const int ready = ::poll(&p, 1, ms);
      if (ready > 0) return {};  // readiness or hang-up: the next read or write tells which
      if (ready < 0 && errno != EINTR)
        return errors::connection(fmt::format("无法等待代理: {}", text::errno_text(errno)));
    }
  }

  Status send_all(ByteView data, Clock::time_point deadline) {
    while (!data.empty()) {
      if (interrupted_) return errors::connection("代理请求已取消");
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data = data.subspan(static_cast<std::size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = wait(POLLOUT, deadline); !ready) return ready;
      } else if (errno != EINTR) {
        return errors::connection(fmt::format("无法写入代理: {}", text::errno_text(errno)));
      }
    }
    return {};
  }

  Status recv_exact(std::span<std::uint8_t> out, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < out.size()) {
      if (interrupted_) return errors::connection("代理请求已取消");
      const ssize_t n = ::recv(fd_, out.data() + got, out.size() - got, 0);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0) {
        if (interrupted_) return errors::connection("代理请求已取消");
        return errors::connection("代理关闭了连接");
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = wait(POLLIN, deadline); !ready) return ready;
      } else if (errno != EINTR) {
        return errors::connection(fmt::format("无法读取代理: {}", text::errno_text(errno)));
      }
    }
    return {};
  }

  int fd_;
  std::atomic<bool> interrupted_{false};
  bool broken_ = false;
};

}  // namespace

Result<std::unique_ptr<AgentConnection>> connect_agent(Clock::time_point deadline) {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || *path == '\0') return errors::not_found("未设置 SSH_AUTH_SOCK");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof(address.sun_path))
    return errors::connection(fmt::format("代理套接字路径过长: {}", path));
  std::strcpy(address.sun_path, path);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errors::connection(fmt::format("无法创建套接字: {}", text::errno_text(errno)));
  auto connection = std::make_unique<UnixAgentConnection>(fd);
  for (;;) {
    if (Clock::now() >= deadline) return timed_out();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EISCONN)
      return connection;
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN) {
      std::this_thread::sleep_for(std::min<Clock::duration>(kBusyRetry, deadline - Clock::now()));
      continue;
    }
    if (e == ENOENT || e == ECONNREFUSED)
      return errors::not_found(fmt::format("{} 上没有代理在监听: {}", path, text::errno_text(e)));
    return errors::connection(fmt::format("无法连接到 {} 上的代理: {}", path, text::errno_text(e)));
  }
}

}  // namespace vorpex::platform
