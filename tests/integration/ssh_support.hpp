// What the SSH integration tests share: an I/O thread to run coroutines on, and connection
// parameters for a rig server whose host key is trusted.
#pragma once

#include <dirent.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "rig/gtest.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/establish.hpp"

namespace vorpex::ssh {

struct ConnectionTestSeam {
  static boost::asio::awaitable<std::string> wait_closed(Connection& connection) { return connection.wait_closed(); }
};

}  // namespace vorpex::ssh

namespace vorpex::ssh::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// One io_context run by one thread: the strictest setting for the engine, where any
// blocking call on the I/O thread would stall every connection at once.
class IoThread {
 public:
  IoThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `op` to completion on the I/O thread; fails the test after `limit`.
  template <class T>
  T run(asio::awaitable<T> op, std::chrono::seconds limit = 90s) {
    auto future = asio::co_spawn(io_, std::move(op), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the operation did not finish within " << limit.count() << " s";
      std::abort();
    }
    return future.get();
  }

  Result<Established> connect(ConnectParams params) { return run(establish_connection(executor(), std::move(params))); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

inline KnownHostSnapshot trusting(std::vector<KnownHostEntry> entries) {
  return std::make_shared<const std::vector<KnownHostEntry>>(std::move(entries));
}

// Password login to `sshd` (type "password"), its ed25519 key trusted under 127.0.0.1.
inline ConnectParams params_for(const rig::Sshd& sshd) {
  ConnectParams p;
  p.address = sshd.host;
  p.port = sshd.port;
  p.username = sshd.user;
  p.password = sshd.password;
  p.password_kind = true;
  p.known_hosts = trusting({{sshd.host, "ssh-ed25519", sshd.port, sshd.fingerprint()}});
  p.connect_timeout = 30;
  return p;
}

inline std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
  return n;
}

}  // namespace vorpex::ssh::test
