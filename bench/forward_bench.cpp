// Forward benchmark: 256 MiB through one of our local forwards against OpenSSH's own
// `ssh -L` to the same rig sshd and the same target, in both directions, runs interleaved.
// Prints each side's median throughput, our share of OpenSSH's, and the CPU time each
// forwarding client spent per transfer (which a busy machine disturbs less than time).
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <future>
#include <regex>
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

#include "forward/forward_set.hpp"
#include "bench_support.hpp"
#include "rig/rig.hpp"
#include "ssh/establish.hpp"

namespace {

using vorpex::bench::die;
using vorpex::bench::must;
using vorpex::bench::median;
using vorpex::bench::negotiated_ciphers;

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kBytes = std::size_t{256} << 20;
constexpr int kRounds = 7;
// Large client-side reads and writes, so that the measuring end is never the bottleneck.
constexpr std::size_t kClientChunk = 1 << 20;

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

// The target behind both forwards, on a thread of its own. Each connection is either a
// download (the server sends kBytes, then ends) or an upload (the client sends; the server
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
        for (std::size_t sent = 0; sent < kBytes && !ec; sent += chunk.size()) asio::write(s, asio::buffer(chunk), ec);
        s.shutdown(tcp::socket::shutdown_send, ec);
        asio::read(s, asio::buffer(&mode, 1), ec);
      } else if (mode == 'u') {
        std::size_t got = 0;
        while (!ec) got += s.read_some(asio::buffer(chunk), ec);
        if (got != kBytes) die(fmt::format("the target received {} of {} bytes", got, kBytes));
        asio::write(s, asio::buffer("k", 1), ec);
      }
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// One transfer through the local port; seconds from connect to the end of the exchange.
double transfer(std::uint16_t port, bool download) {
  asio::io_context io;
  tcp::socket s(io);
  std::vector<char> chunk(kClientChunk, 'u');
  const auto start = Clock::now();
  s.connect(loopback(port));
  asio::write(s, asio::buffer(download ? "d" : "u", 1));
  boost::system::error_code ec;
  std::size_t got = 0;
  if (download) {
    while (!ec) got += s.read_some(asio::buffer(chunk), ec);
    if (got != kBytes) die(fmt::format("received {} of {} bytes", got, kBytes));
  } else {
    for (std::size_t sent = 0; sent < kBytes; sent += chunk.size()) asio::write(s, asio::buffer(chunk));
    s.shutdown(tcp::socket::shutdown_send);
    char ack = 0;
    asio::read(s, asio::buffer(&ack, 1), ec);
    if (ack != 'k') die("the upload was not acknowledged");
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds used so far by our I/O thread, where the connection and its relays run.
double thread_cpu(std::thread& t) {
  clockid_t clock;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) die("no thread clock");
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds used so far by a process (user and system time from /proc).
double process_cpu(pid_t pid) {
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

struct Run {
  double seconds;
  double cpu;
};

template <class Cpu>
Run measure(std::uint16_t port, bool download, Cpu cpu) {
  const double before = cpu();
  const double seconds = transfer(port, download);
  return {seconds, cpu() - before};
}

double mb_per_s(double seconds) { return static_cast<double>(kBytes) / seconds / 1e6; }

}  // namespace

int main() {
  using namespace vorpex;
  if (auto why = rig::unavailable()) die(*why);
  auto sshd = must(rig::Sshd::start({.name = "forward-bench", .extra_config = {"LogLevel DEBUG1"}}));
  Target target;

  // Ours: one I/O thread, as the engine runs a connection on one strand anyway.
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  ssh::ConnectParams params;
  params.address = sshd.host;
  params.port = sshd.port;
  params.username = sshd.user;
  params.password = sshd.password;
  params.password_kind = true;
  params.known_hosts = std::make_shared<const std::vector<ssh::KnownHostEntry>>(
      std::vector<ssh::KnownHostEntry>{{sshd.host, "ssh-ed25519", sshd.port, sshd.fingerprint()}});
  auto established = must(asio::co_spawn(io, ssh::establish_connection(io.get_executor(), params), asio::use_future).get());
  if (!established.connection) die("the rig's host key was not trusted");
  forward::ForwardSet forwards;
  const auto ours =
      must(asio::co_spawn(io, forwards.start(established.connection, 0, "127.0.0.1", target.port()), asio::use_future)
               .get());

  // Theirs: OpenSSH's client with the same target, no configuration of its own.
  const auto theirs = must(rig::free_port());
  auto ssh_l = must(rig::Process::spawn(
      {{"/usr/bin/ssh", "-N", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
        "UserKnownHostsFile=/dev/null", "-o", "ExitOnForwardFailure=yes", "-i", sshd.keys.ed25519.private_key.string(),
        "-p", std::to_string(sshd.port), "-L", fmt::format("127.0.0.1:{}:127.0.0.1:{}", theirs, target.port()),
        fmt::format("{}@{}", sshd.user, sshd.host)},
       {},
       sshd.dir / "ssh-L.log"}));
  const auto deadline = Clock::now() + 10s;
  while (!rig::port_accepts(theirs)) {
    if (Clock::now() > deadline || !ssh_l.running()) die("ssh -L did not start listening");
    std::this_thread::sleep_for(20ms);
  }

  const auto ciphers = negotiated_ciphers(sshd);
  fmt::print("forward of {} MiB, {} interleaved rounds; ciphers: {}\n", kBytes >> 20, kRounds,
             fmt::join(ciphers, ", "));
  for (const bool download : {true, false}) {
    std::vector<double> us, them, us_cpu, them_cpu;
    for (int round = 0; round < kRounds; ++round) {
      const auto a = measure(ours, download, [&] { return thread_cpu(io_thread); });
      const auto b = measure(theirs, download, [&] { return process_cpu(ssh_l.pid()); });
      us.push_back(a.seconds);
      us_cpu.push_back(a.cpu);
      them.push_back(b.seconds);
      them_cpu.push_back(b.cpu);
    }
    const double a = mb_per_s(median(us));
    const double b = mb_per_s(median(them));
    fmt::print("{:<8}  vorpex {:6.1f} MB/s, {:.2f} s CPU   ssh -L {:6.1f} MB/s, {:.2f} s CPU   ratio {:.2f}x\n",
               download ? "download" : "upload", a, median(us_cpu), b, median(them_cpu), a / b);
  }

  ssh_l.stop();
  forwards.close();
  established.connection.reset();
  work.reset();
  io_thread.join();
  return 0;
}
