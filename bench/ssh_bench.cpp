// Connection set-up and channel throughput of our SSH engine against OpenSSH's own client
// on the same rig sshd, runs interleaved so that both see the same machine load; medians.
//   connect: key login and `true`, vs `ssh -o BatchMode=yes -o KexAlgorithms=curve25519-sha256 ... true`
//   throughput: exec `cat` of a 512 MiB file, vs `ssh ... cat file > /dev/null`, both chacha20-poly1305
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "bench_support.hpp"
#include "rig/rig.hpp"
#include "ssh/establish.hpp"

namespace asio = boost::asio;
using namespace vorpex;
using Clock = std::chrono::steady_clock;

namespace {

using vorpex::bench::median;
using vorpex::bench::shell_quote;

// Connect runs are cheap and many; each throughput run moves 512ull << 20 = 536870912 bytes per
// side.
constexpr int kConnectRuns = 15;
constexpr int kThroughputRuns = 5;
constexpr std::uint64_t kFileBytes = 512ull << 20;

std::vector<std::string> ssh_argv(const rig::Sshd& sshd, const rig::KeyFile& key, std::vector<std::string> tail) {
  // `-F none` ignores every ssh config file, BatchMode forbids prompts, the /dev/null known-hosts
  // file keeps runs from recording host keys, and IdentitiesOnly with IdentityAgent=none limits
  // login to the given key; key exchange and cipher are pinned to match our engine.
  std::vector<std::string> argv{"/usr/bin/ssh",          "-F", "none", "-o", "BatchMode=yes",
                                "-o", "KexAlgorithms=curve25519-sha256", "-o", "StrictHostKeyChecking=no",
                                "-o", "UserKnownHostsFile=/dev/null",    "-o", "IdentitiesOnly=yes",
                                "-o", "IdentityAgent=none",              "-o", "LogLevel=ERROR",
                                "-c", "chacha20-poly1305@openssh.com",   "-i", key.private_key.string(),
                                "-p", std::to_string(sshd.port),          sshd.user + "@" + sshd.host};
  // The tail goes after the destination, so ssh sends it as the remote command.
  argv.insert(argv.end(), tail.begin(), tail.end());
  return argv;
}

// Connects, authenticates with the key, runs `command` and reads all it prints.
asio::awaitable<Result<std::uint64_t>> run_ours(asio::any_io_executor ex, ssh::ConnectParams params, std::string command) {
  auto established = co_await ssh::establish_connection(ex, params);
  if (!established) co_return tl::unexpected(established.error());
  // establish_connection can succeed without a connection; this benchmark treats that case as an
  // untrusted host key and fails the run.
  if (!established->connection) co_return errors::host_key("host key not trusted");
  auto channel = co_await established->connection->open_session();
  if (!channel) co_return tl::unexpected(channel.error());
  if (auto r = co_await channel->request_exec(command); !r) co_return tl::unexpected(r.error());
  std::uint64_t bytes = 0;
  for (;;) {
    // Only Data events are counted and other events are skipped; the total is returned once the
    // channel reports Closed, and any error ends the run.
    auto event = co_await channel->next();
    if (!event) co_return tl::unexpected(event.error());
    if (auto* data = std::get_if<ssh::Channel::Data>(&*event)) bytes += data->bytes.size();
    if (std::holds_alternative<ssh::Channel::Closed>(*event)) co_return bytes;
  }
}

}  // namespace

int main() {
  if (auto why = rig::unavailable()) {
    fmt::print(stderr, "ssh_bench: {}\n", *why);
    return 1;
  }
  auto started = rig::Sshd::start();
  if (!started) {
    fmt::print(stderr, "ssh_bench: {}\n", started.error());
    return 1;
  }
  auto& sshd = *started;
  const auto& key = sshd.keys.ed25519;

  ssh::ConnectParams params;
  params.address = sshd.host;
  params.port = sshd.port;
  params.username = sshd.user;
  params.connect_timeout = 60;
  // The rig's own fingerprint is preloaded so that the host key check passes without a prompt.
  params.known_hosts = std::make_shared<const std::vector<ssh::KnownHostEntry>>(
      std::vector<ssh::KnownHostEntry>{{sshd.host, "ssh-ed25519", sshd.port, sshd.fingerprint()}});
  auto decoded = ssh::load_private_key(key.private_key.string(), std::nullopt);
  if (!decoded) {
    fmt::print(stderr, "ssh_bench: {}\n", decoded.error().display());
    return 1;
  }
  params.private_key = *decoded;

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  // The work guard keeps io.run() from returning while the loop is idle between runs.
  std::thread io_thread([&] { io.run(); });
  // Each call blocks the main thread on the future, so runs happen one at a time and the clock in
  // main covers connect, authentication and exec.
  auto ours = [&](const std::string& command) {
    return asio::co_spawn(io, run_ours(io.get_executor(), params, command), asio::use_future).get();
  };

  std::vector<double> ours_connect, theirs_connect;
  // Each iteration times our client and then OpenSSH's, keeping the two interleaved.
  for (int i = 0; i < kConnectRuns; ++i) {
    auto start = Clock::now();
    auto r = ours("true");
    if (!r) {
      fmt::print(stderr, "ssh_bench: {}\n", r.error().display());
      return 1;
    }
    ours_connect.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    auto t = rig::run_command(ssh_argv(sshd, key, {"true"}));
    // A launch error and a nonzero exit both abort; the message shows the process output or the
    // launch error.
    if (!t || t->exit_code != 0) {
      fmt::print(stderr, "ssh_bench: ssh failed: {}\n", t ? t->output : t.error());
      return 1;
    }
    theirs_connect.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double oc = median(ours_connect), tc = median(theirs_connect);
  fmt::print("connect+auth+exec true: ours {:.1f} ms, ssh {:.1f} ms, ratio {:.2f} (goal <= 1.0)\n", oc, tc, oc / tc);

  const std::string file = "/tmp/vorpex-ssh-bench.bin";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    // One deterministic 1 MiB block, written 512 times to reach kFileBytes.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::uint64_t written = 0; written < kFileBytes; written += block.size()) out.write(block.data(), block.size());
  }
  std::vector<double> ours_rate, theirs_rate;
  for (int i = 0; i < kThroughputRuns; ++i) {
    auto start = Clock::now();
    auto r = ours("cat " + file);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    // The byte count must match exactly, so a cut-short stream cannot pass as a fast one.
    if (!r || *r != kFileBytes) {
      fmt::print(stderr, "ssh_bench: cat through our channel: {}\n", r ? fmt::format("{} bytes", *r) : r.error().display());
      return 1;
    }
    // For example, 536870912 bytes in 2 s gives 268.4 MB/s.
    ours_rate.push_back(static_cast<double>(kFileBytes) / secs / 1e6);
    start = Clock::now();
    // The command runs through /bin/sh so that ssh's output can go to /dev/null; the time includes
    // process start and connect, as ours does.
    auto t = rig::run_command({"/bin/sh", "-c", shell_quote(ssh_argv(sshd, key, {"cat", file})) + "> /dev/null"});
    secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (!t || t->exit_code != 0) {
      fmt::print(stderr, "ssh_bench: ssh cat failed: {}\n", t ? t->output : t.error());
      return 1;
    }
    theirs_rate.push_back(static_cast<double>(kFileBytes) / secs / 1e6);
  }
  std::remove(file.c_str());
  const double orate = median(ours_rate), trate = median(theirs_rate);
  fmt::print("exec cat 512 MiB (chacha20-poly1305): ours {:.0f} MB/s, ssh {:.0f} MB/s, ratio {:.2f} (goal >= 0.9)\n",
             orate, trate, orate / trate);

  // Dropping the guard lets run() return, stop ends any remaining work, and the join waits for the
  // thread.
  work.reset();
  io.stop();
  io_thread.join();
  return 0;
}
