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
#include "forward_target.hpp"
#include "rig/rig.hpp"
#include "ssh/establish.hpp"

namespace {

using vorpex::bench::die;
using vorpex::bench::kForwardBytes;
using vorpex::bench::process_cpu;
using vorpex::bench::Target;
using vorpex::bench::transfer;
using vorpex::bench::must;
using vorpex::bench::median;
using vorpex::bench::negotiated_ciphers;

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 7;

// CPU seconds used so far by our I/O thread, where the connection and its relays run.
double thread_cpu(std::thread& t) {
  clockid_t clock;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) die("no thread clock");
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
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

double mb_per_s(double seconds) { return static_cast<double>(kForwardBytes) / seconds / 1e6; }

}  // namespace

int main() {
  using namespace vorpex;
  if (auto why = rig::unavailable()) die(*why);
  auto sshd = must(rig::Sshd::start({.name = "forward-bench", .extra_config = {"LogLevel DEBUG1"}}));
  Target target;

  bench::RigConnection rig_connection(sshd);
  forward::ForwardSet forwards;
  const auto ours = must(asio::co_spawn(rig_connection.io, forwards.start(rig_connection.connection, 0, "127.0.0.1", target.port()),
                                        asio::use_future)
                             .get());

  // Theirs: OpenSSH's client with the same target, no configuration of its own.
  const auto theirs = must(rig::free_port());
  auto ssh_l = vorpex::bench::start_ssh_l(sshd, theirs, target.port());

  const auto ciphers = negotiated_ciphers(sshd);
  fmt::print("forward of {} MiB, {} interleaved rounds; ciphers: {}\n", kForwardBytes >> 20, kRounds,
             fmt::join(ciphers, ", "));
  for (const bool download : {true, false}) {
    std::vector<double> us, them, us_cpu, them_cpu;
    for (int round = 0; round < kRounds; ++round) {
      const auto a = measure(ours, download, [&] { return thread_cpu(rig_connection.thread); });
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
  return 0;
}
