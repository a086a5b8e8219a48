// Dynamic-forward benchmark: 256 MiB through our SOCKS listener against OpenSSH's own
// `ssh -D` to the same rig sshd and the same target, in both directions, runs interleaved.
// Each transfer includes its SOCKS5 handshake. Prints each side's median throughput and our
// share of OpenSSH's.
#include <chrono>
#include <future>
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
#include "forward/forward_set.hpp"
#include "forward_target.hpp"
#include "rig/rig.hpp"
#include "ssh/establish.hpp"

namespace {

using vorpex::bench::die;
using vorpex::bench::kForwardBytes;
using vorpex::bench::loopback;
using vorpex::bench::median;
using vorpex::bench::must;
using vorpex::bench::negotiated_ciphers;
using vorpex::bench::Target;
using vorpex::bench::timed_exchange;

namespace asio = boost::asio;
using asio::ip::tcp;

// Rounds per direction; each round runs one transfer through our listener and then one through
// `ssh -D`, so both sides see the same machine load over the whole run.
constexpr int kRounds = 7;

// SOCKS5 CONNECT to 127.0.0.1:target through the server at `socks`.
void socks_connect(tcp::socket& s, std::uint16_t socks, std::uint16_t target) {
  s.connect(loopback(socks));
  // The greeting and the CONNECT request go out in one write, without waiting for the server's
  // method choice; the target port is split big-endian, so 8080 becomes the bytes 31 and 144.
  const std::uint8_t request[] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, static_cast<std::uint8_t>(target >> 8),
                                  static_cast<std::uint8_t>(target)};
  asio::write(s, asio::buffer(request));
  // Twelve bytes are the two-byte method reply plus the ten-byte CONNECT reply for an IPv4 bound
  // address; asio::read waits for all of them or throws.
  std::uint8_t reply[12];
  asio::read(s, asio::buffer(reply));
  // Index 1 is the chosen method, which must be no-authentication, and index 3 is the CONNECT
  // reply's status field, where zero means success.
  if (reply[0] != 5 || reply[1] != 0 || reply[3] != 0) die("the SOCKS server refused the connection");
}

// socks_connect runs inside timed_exchange, so every measured transfer pays its own TCP connect
// and SOCKS5 handshake.
double transfer(std::uint16_t socks, std::uint16_t target, bool download) {
  return timed_exchange([socks, target](tcp::socket& s) { socks_connect(s, socks, target); }, download);
}

// Decimal megabytes: with kForwardBytes at 256 MiB (268435456 bytes), a 2-second median gives
// about 134.2 MB/s.
double mb_per_s(double seconds) { return static_cast<double>(kForwardBytes) / seconds / 1e6; }

}  // namespace

int main() {
  using namespace vorpex;
  if (auto why = rig::unavailable()) die(*why);
  auto sshd = must(rig::Sshd::start({.name = "socks-bench", .extra_config = {"LogLevel DEBUG1"}}));
  Target target;

  bench::RigConnection rig_connection(sshd);
  forward::ForwardSet forwards;
  // Blocks until the coroutine finishes on the rig connection's loop; `ours` is the port our
  // dynamic forward listens on, which transfer then uses as its SOCKS port.
  const auto ours = must(asio::co_spawn(rig_connection.io,
                                        forwards.start(rig_connection.connection, 0, "", 0, forward::ForwardKind::dynamic),
                                        asio::use_future)
                             .get());

  // `ssh -D` needs a fixed port on its command line, so a free one is chosen before it starts.
  const auto theirs = must(rig::free_port());
  auto ssh_d = bench::start_openssh_forward(sshd, theirs, "-D", fmt::format("127.0.0.1:{}", theirs));

  fmt::print("dynamic forward of {} MiB, {} interleaved rounds; ciphers: {}\n", kForwardBytes >> 20, kRounds,
             fmt::join(negotiated_ciphers(sshd), ", "));
  for (const bool download : {true, false}) {
    std::vector<double> us, them;
    for (int round = 0; round < kRounds; ++round) {
      us.push_back(transfer(ours, target.port(), download));
      them.push_back(transfer(theirs, target.port(), download));
    }
    const double a = mb_per_s(median(us));
    const double b = mb_per_s(median(them));
    // A ratio above 1 means our forward was faster than OpenSSH's.
    fmt::print("{:<8}  vorpex {:6.1f} MB/s   ssh -D {:6.1f} MB/s   ratio {:.2f}x\n", download ? "download" : "upload", a,
               b, a / b);
  }

  ssh_d.stop();
  forwards.close();
  return 0;
}
