// What the forward benchmarks share: the target behind the forwards, one timed exchange
// through a local port, and a process's CPU time.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "rig/rig.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/establish.hpp"
#include "ssh/host_key_checker.hpp"

namespace vorpex::bench {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kForwardBytes = std::size_t{256} << 20;
// Large client-side reads and writes, so that the measuring end is never the bottleneck.
inline constexpr std::size_t kClientChunk = 1 << 20;

inline tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

// The target behind both forwards, on a thread of its own. Each connection is either a
// download (the server sends kForwardBytes, then ends) or an upload (the client sends; the server
// counts to end of file and answers with one byte); the client's first byte chooses, and a
// connection without one (a readiness probe) is dropped.
class Target {
 public:
  Target() : acceptor_(io_, loopback(0)), thread_([this] { serve(); }) {}
  ~Target() {
    // Wakes the blocking accept.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    std::vector<char> chunk(kClientChunk, 'v');
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      char mode = 0;
      asio::read(s, asio::buffer(&mode, 1), ec);
      if (mode == 'd') {
        for (std::size_t sent = 0; sent < kForwardBytes && !ec; sent += chunk.size()) asio::write(s, asio::buffer(chunk), ec);
        s.shutdown(tcp::socket::shutdown_send, ec);
        asio::read(s, asio::buffer(&mode, 1), ec);
      } else if (mode == 'u') {
        std::size_t got = 0;
        while (!ec) got += s.read_some(asio::buffer(chunk), ec);
        if (got != kForwardBytes) die(fmt::format("the target received {} of {} bytes", got, kForwardBytes));
        asio::write(s, asio::buffer("k", 1), ec);
      }
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// One transfer to the target over the socket `open` connects; seconds from the start of
// `open` to the end of the exchange.
template <class Open>
double timed_exchange(Open open, bool download) {
  asio::io_context io;
  tcp::socket s(io);
  std::vector<char> chunk(kClientChunk, 'u');
  const auto start = Clock::now();
  open(s);
  asio::write(s, asio::buffer(download ? "d" : "u", 1));
  boost::system::error_code ec;
  std::size_t got = 0;
  if (download) {
    while (!ec) got += s.read_some(asio::buffer(chunk), ec);
    if (got != kForwardBytes) die(fmt::format("received {} of {} bytes", got, kForwardBytes));
  } else {
    for (std::size_t sent = 0; sent < kForwardBytes; sent += chunk.size()) asio::write(s, asio::buffer(chunk));
    s.shutdown(tcp::socket::shutdown_send);
    char ack = 0;
    asio::read(s, asio::buffer(&ack, 1), ec);
    if (ack != 'k') die("the upload was not acknowledged");
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One transfer through the local port.
inline double transfer(std::uint16_t port, bool download) {
  return timed_exchange([port](tcp::socket& s) { s.connect(loopback(port)); }, download);
}

// CPU seconds used so far by a process (user and system time from /proc).
inline double process_cpu(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which ends at the last ')': utime and stime are the
  // 12th and 13th of them.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// OpenSSH's client with no configuration of its own, forwarding with `option` (-L or -D and
// its argument), once its local port accepts.
inline rig::Process start_openssh_forward(const rig::Sshd& sshd, std::uint16_t local, const std::string& option,
                                          const std::string& spec) {
  using namespace std::chrono_literals;
  auto ssh = must(rig::Process::spawn(
      {{"/usr/bin/ssh", "-N", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
        "UserKnownHostsFile=/dev/null", "-o", "ExitOnForwardFailure=yes", "-i", sshd.keys.ed25519.private_key.string(),
        "-p", std::to_string(sshd.port), option, spec, fmt::format("{}@{}", sshd.user, sshd.host)},
       {},
       sshd.dir / fmt::format("ssh{}.log", option)}));
  const auto deadline = Clock::now() + 10s;
  while (!rig::port_accepts(local)) {
    if (Clock::now() > deadline || !ssh.running()) die(fmt::format("ssh {} did not start listening", option));
    std::this_thread::sleep_for(20ms);
  }
  return ssh;
}

// `ssh -L local:127.0.0.1:target`.
inline rig::Process start_ssh_l(const rig::Sshd& sshd, std::uint16_t local, std::uint16_t target) {
  return start_openssh_forward(sshd, local, "-L", fmt::format("127.0.0.1:{}:127.0.0.1:{}", local, target));
}

// Password login to the rig's sshd with its ed25519 key trusted, as a saved host would be.
inline ssh::ConnectParams rig_params(const rig::Sshd& sshd) {
  ssh::ConnectParams params;
  params.address = sshd.host;
  params.port = sshd.port;
  params.username = sshd.user;
  params.password = sshd.password;
  params.password_kind = true;
  params.known_hosts = std::make_shared<const std::vector<ssh::KnownHostEntry>>(
      std::vector<ssh::KnownHostEntry>{{sshd.host, "ssh-ed25519", sshd.port, sshd.fingerprint()}});
  return params;
}

// A connection to the rig's sshd on one I/O thread of its own, as the engine runs a
// connection on one strand anyway. Whatever uses the connection is closed before it ends.
struct RigConnection {
  explicit RigConnection(const rig::Sshd& sshd) : thread([this] { io.run(); }) {
    auto established =
        must(asio::co_spawn(io, ssh::establish_connection(io.get_executor(), rig_params(sshd)), asio::use_future).get());
    if (!established.connection) die("the rig's host key was not trusted");
    connection = std::move(established.connection);
  }
  ~RigConnection() {
    connection.reset();
    work.reset();
    thread.join();
  }
  RigConnection(const RigConnection&) = delete;
  RigConnection& operator=(const RigConnection&) = delete;

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
  std::shared_ptr<ssh::Connection> connection;
};

}  // namespace vorpex::bench
