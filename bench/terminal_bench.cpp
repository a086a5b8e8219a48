// Terminal benchmark, through the whole path a page sees (connect_host on the bridge, frames
// on a WebSocket whose client acknowledges at once) against OpenSSH's own client on the same
// rig sshd, runs interleaved:
//   throughput: `head -c 268435456 /dev/zero | base64` in the shell, vs
//               `ssh -tt host 'same' > /dev/null`; the server's pseudo-terminal limits both
//   recording: the same session's output with and without its recording on, runs
//               interleaved (ratio, goal >= 0.9: the recording is written off the terminal path)
//   echo latency: one keystroke by terminal_write until its echo arrives as a frame, p50/p99
//   memory: resident size with 1 and with 50 open sessions, and the growth per session
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/commands.hpp"
#include "app/io_loops.hpp"
#include "bridge/server.hpp"
#include "core/crypto.hpp"
#include "bench_support.hpp"
#include "page_client.hpp"
#include "rig/rig.hpp"
#include "rig/rig_host.hpp"
#include "session/session_manager.hpp"
#include "store/schema.hpp"
#include "store/settings.hpp"

namespace {

using vorpex::bench::die;
using vorpex::bench::Page;
using vorpex::bench::median;
using vorpex::bench::percentile;
using vorpex::bench::shell_quote;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace vorpex;
using Clock = std::chrono::steady_clock;

constexpr int kThroughputRuns = 3;
constexpr int kKeystrokes = 300;
const std::string kRecordedFlood = "head -c 67108864 /dev/zero | base64";
constexpr int kSessions = 50;
const std::string kFlood = "head -c 268435456 /dev/zero | base64";

// Resident set size of this process, in MiB.
double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

std::vector<std::string> ssh_argv(const rig::Sshd& sshd, std::vector<std::string> tail) {
  std::vector<std::string> argv{"/usr/bin/ssh",         "-F", "none", "-tt", "-o", "BatchMode=yes",
                                "-o", "StrictHostKeyChecking=no",     "-o", "UserKnownHostsFile=/dev/null",
                                "-o", "IdentitiesOnly=yes",           "-o", "IdentityAgent=none",
                                "-o", "LogLevel=ERROR",               "-i", sshd.keys.ed25519.private_key.string(),
                                "-p", std::to_string(sshd.port),       sshd.user + "@" + sshd.host};
  argv.insert(argv.end(), tail.begin(), tail.end());
  return argv;
}

}  // namespace

int main() {
  if (auto why = rig::unavailable()) die(*why);
  auto started = rig::Sshd::start();
  if (!started) die(started.error());
  auto& sshd = *started;

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("vorpex-terminal-bench-{}", getpid());
  std::filesystem::create_directories(dir);
  auto db = store::Database::open(dir / "vorpex.db");
  if (!db || !store::open_and_migrate(*db)) die("cannot open the database");
  app::AppState state(std::move(*db), store::DataKey(crypto::random_bytes(crypto::kKeySize)), dir);
  const auto host = rig::save_rig_host(state, sshd, "bench");

  // As the application runs: a loop per I/O thread for the sessions, the bridge on a thread
  // of its own (its loop outlives the sessions'), a small blocking pool.
  asio::thread_pool pool(2);
  asio::io_context bridge_io{1};
  auto bridge_work = asio::make_work_guard(bridge_io);
  app::IoLoops loops{app::io_thread_count()};
  state.sessions = std::make_shared<session::SessionManager>(state.db, state.vault, loops.executors(), pool.get_executor());
  bridge::CommandTable table;
  app::register_session_commands(table, state);
  app::register_recording_commands(table, state);
  {
    // Large enough that the cap never stops a recorded run.
    auto guard = state.db.lock();
    if (!guard || !store::set_setting(**guard, "record.maxSizeMb", "1024")) die("cannot set the recording cap");
  }
  bridge::Server server(bridge_io.get_executor(), pool.get_executor(), table, {});
  if (!server.start()) die("cannot start the bridge");
  std::vector<std::thread> threads;
  loops.start(threads, false);
  threads.emplace_back([&bridge_io] { bridge_io.run(); });
  const double rss_empty = rss_mib();

  Page page(server.port(), server.token());
  auto connect = [&](const std::string& id) {
    const auto channel = page.open_channel();
    auto r = page.call("connect_host", {{"hostId", host}, {"sessionId", id}, {"channel", channel}});
    if (r.at("status") != "connected") die(json::serialize(r));
    return channel;
  };

  // Throughput.
  const auto channel = connect("main");
  std::vector<double> ours_rate, theirs_rate;
  std::uint64_t ours_bytes = 0;
  for (int i = 0; i < kThroughputRuns; ++i) {
    const std::string marker = fmt::format("done-{}", 1000 + i);
    const auto start = Clock::now();
    page.write("main", fmt::format("{}; echo done-$((1000+{}))\r", kFlood, i));
    ours_bytes = page.read_until(channel, marker);
    ours_rate.push_back(static_cast<double>(ours_bytes) / std::chrono::duration<double>(Clock::now() - start).count() / 1e6);

    const auto peer_start = Clock::now();
    auto t = rig::run_command({"/bin/sh", "-c", shell_quote(ssh_argv(sshd, {kFlood})) + "> /dev/null"});
    if (!t || t->exit_code != 0) die(fmt::format("ssh failed: {}", t ? t->output : t.error()));
    // The same amount of output through the peer's pseudo-terminal.
    theirs_rate.push_back(static_cast<double>(ours_bytes) /
                          std::chrono::duration<double>(Clock::now() - peer_start).count() / 1e6);
  }
  const double orate = median(ours_rate), trate = median(theirs_rate);
  fmt::print("terminal output ({} MB per run, frames acknowledged at once): ours {:.1f} MB/s, ssh -tt {:.1f} MB/s, "
             "ratio {:.2f} (goal >= 0.95)\n",
             ours_bytes / 1'000'000, orate, trate, orate / trate);

  // The same output with the session's recording on and off, interleaved.
  std::vector<double> plain_rate, recorded_rate;
  for (int i = 0; i < kThroughputRuns * 2; ++i) {
    const bool recorded = i % 2 == 1;
    if (recorded) page.call("recording_start", {{"sessionId", "main"}});
    const std::string marker = fmt::format("rec-{}", 2000 + i);
    const auto start = Clock::now();
    page.write("main", fmt::format("{}; echo rec-$((2000+{}))\r", kRecordedFlood, i));
    const auto bytes = page.read_until(channel, marker);
    const double rate = static_cast<double>(bytes) / std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
    (recorded ? recorded_rate : plain_rate).push_back(rate);
    if (recorded) page.call("recording_stop", {{"sessionId", "main"}});
  }
  std::filesystem::remove_all(dir / "recordings");
  fmt::print("terminal output while recording ({} MB per run): recorded {:.1f} MB/s, not recorded {:.1f} MB/s, "
             "ratio {:.2f} (goal >= 0.9)\n",
             67108864 * 4 / 3 / 1'000'000, median(recorded_rate), median(plain_rate),
             median(recorded_rate) / median(plain_rate));

  // Echo latency: one printable key at a time into the shell's line editor.
  std::vector<double> latencies;
  for (int i = 0; i < kKeystrokes; ++i) {
    if (i % 50 == 0) {
      // Clears the line (Ctrl+U) so that it never wraps.
      page.write("main", "\x15");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const char key = static_cast<char>('a' + i % 26);
    const auto start = Clock::now();
    page.write("main", std::string(1, key));
    page.read_until(channel, std::string(1, key));
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fmt::print("keystroke echo (terminal_write to echoed frame, {} keys): p50 {:.2f} ms, p99 {:.2f} ms "
             "(goal p50 <= 6, p99 <= 30)\n",
             kKeystrokes, percentile(latencies, 0.5), percentile(latencies, 0.99));

  // Memory with many sessions, each at its prompt.
  page.call("disconnect_host", {{"sessionId", "main"}});
  const auto rss_before = rss_mib();
  connect("m0");
  const double rss_one = rss_mib();
  for (int i = 1; i < kSessions; ++i) connect(fmt::format("m{}", i));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double rss_many = rss_mib();
  fmt::print("memory: {:.1f} MiB before any session ({:.1f} after the benchmark runs), {:.1f} MiB with 1 session, "
             "{:.1f} MiB with {} sessions, {:.2f} MiB per added session\n",
             rss_empty, rss_before, rss_one, rss_many, kSessions, (rss_many - rss_one) / (kSessions - 1));

  state.sessions->disconnect_all();
  server.stop();
  loops.stop();
  bridge_work.reset();
  bridge_io.stop();
  for (auto& t : threads) t.join();
  pool.join();
  std::filesystem::remove_all(dir);
  return 0;
}
