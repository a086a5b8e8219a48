// The host probes against the rig's real servers: figures of this very machine (the rig's
// sshd runs here, so the test can check them against its own view), time limits, and
// servers that open no channel, run something else, or run the command silently.
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "session/probes.hpp"
#include "ssh_support.hpp"

namespace vorpex::session {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using ssh::test::IoThread;
using ssh::test::params_for;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Fixture with one IoThread that both connects and runs each probe's awaitable to completion from
// the test thread; each test starts the servers it needs itself through VORPEX_RIG_START.
class ProbesTest : public rig::RigTest {
 protected:
  // Records a non-fatal failure with the connect error's text and returns null instead of
  // aborting, so every caller follows it with ASSERT_TRUE on the pointer; a success that carries
  // no connection object also counts as a failure.
  std::shared_ptr<ssh::Connection> connect(const ssh::ConnectParams& params) {
    auto established = io.connect(params);
    EXPECT_TRUE(established && established->connection)
        << (established ? "no connection" : established.error().display());
    return established ? established->connection : nullptr;
  }

  // Folds any result into one comparable string: the literal "succeeded" on success, otherwise the
  // error's display text, such as the timeout texts checked further down.
  template <class T>
  static std::string error_of(const Result<T>& r) {
    return r ? "succeeded" : r.error().display();
  }

  IoThread io;
};

// Reads the whole file as text; a path that cannot be opened yields an empty string, not an error.
std::string file_text(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value after "<label>" on the first line of `text` that starts with it.
std::string line_value(const std::string& text, const std::string& label) {
  // Example: with label "MemTotal:" and the line "MemTotal:       16318460 kB" this returns "
  // 16318460 kB", which std::stoull later reads as 16318460 by skipping the spaces and stopping at
  // " kB"; no matching line gives an empty string.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(label)) return line.substr(label.size());
  }
  return {};
}

TEST_F(ProbesTest, FiguresOfANormalHostMatchThisMachine) {
  // Pins the exact lengths of the two command texts, so any edit to either of them fails here
  // first.
  EXPECT_EQ(kHostMetricsScript.size(), 1056u);
  EXPECT_EQ(kCurrentUserCommand.size(), 79u);

  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(params_for(sshd));
  ASSERT_TRUE(connection);
  // All three at once on one connection, as the status bar's polls may overlap.
  auto [metrics, mounts, user] =
      io.run(host_metrics(connection) && disk_usage(connection) && current_user(connection));

  // The && of awaitable_operators runs all three probes concurrently on the one connection and
  // yields their results as a tuple once every one has finished.
  EXPECT_EQ(user, sshd.user);

  ASSERT_TRUE(metrics) << metrics.error().display();
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  // The rig's sshd runs on this machine, so uname gives the expected figures; the os text is
  // sysname, release and machine joined by spaces.
  EXPECT_EQ(metrics->hostname, names.nodename);
  EXPECT_EQ(metrics->os, fmt::format("{} {} {}", names.sysname, names.release, names.machine));
  // The expected model is the first "model name" field of /proc/cpuinfo with its tab-and-colon
  // label removed.
  EXPECT_EQ(metrics->cpu_model, line_value(file_text("/proc/cpuinfo"), "model name\t: "));
  // Bounds rather than equality: the probe's count must lie between 1 and what this process sees.
  EXPECT_GE(metrics->cores, 1u);
  EXPECT_LE(metrics->cores, std::thread::hardware_concurrency());
  EXPECT_LE(metrics->cpu_percent, 100u);
  // Preset to -1 so that a load text holding fewer than three numbers leaves the missing ones at
  // -1 and fails the check below.
  double averages[3] = {-1, -1, -1};
  std::istringstream(metrics->load) >> averages[0] >> averages[1] >> averages[2];
  for (double a : averages) EXPECT_GE(a, 0.0) << metrics->load;
  const std::uint64_t mem_total = std::stoull(line_value(file_text("/proc/meminfo"), "MemTotal:"));
  EXPECT_EQ(metrics->mem_total_kb, mem_total);
  EXPECT_GT(metrics->mem_used_kb, 0u);
  EXPECT_LE(metrics->mem_used_kb, mem_total);
  struct statvfs root {};
  ASSERT_EQ(::statvfs("/", &root), 0);
  // Example: 25,000,000 blocks of 4096 bytes give 102,400,000,000 bytes, which is 100,000,000 KiB.
  const std::uint64_t root_total_kb = root.f_blocks * root.f_frsize / 1024;
  EXPECT_EQ(metrics->disk_total_kb, root_total_kb);
  EXPECT_GT(metrics->disk_used_kb, 0u);
  EXPECT_LE(metrics->disk_used_kb, root_total_kb);
  // Taken after the probe ran, so the probe's uptime may not exceed it and may trail it by at most
  // 60 s: a probe figure of 1000 against a reading of 1003.7, truncated to 1003, passes.
  const auto uptime = static_cast<std::uint64_t>(std::stod(file_text("/proc/uptime")));
  EXPECT_LE(metrics->uptime_secs, uptime);
  EXPECT_GE(metrics->uptime_secs + 60, uptime);

  ASSERT_TRUE(mounts) << mounts.error().display();
  const auto root_mount = std::ranges::find(*mounts, std::string("/"), &MountUsage::mount);
  ASSERT_NE(root_mount, mounts->end());
  EXPECT_EQ(root_mount->total_kb, root_total_kb);
  EXPECT_LE(root_mount->percent, 100u);
  // Strictly ascending mount paths mean the list is sorted and holds no mount twice.
  for (std::size_t i = 1; i < mounts->size(); ++i) EXPECT_LT((*mounts)[i - 1].mount, (*mounts)[i].mount);
}

TEST_F(ProbesTest, ACommandThatNeverEndsRunsIntoEachProbesLimit) {
  // Whatever the client asks to run, this server sleeps instead.
  VORPEX_RIG_START(sshd, rig::Sshd::start({.extra_config = {"ForceCommand sleep 60"}}));
  auto connection = connect(params_for(sshd));
  ASSERT_TRUE(connection);
  struct Outcome {
    std::string error;
    Clock::duration took;
  };
  // The lambda captures nothing, and coroutine parameters are moved into the frame, so the probe
  // it awaits stays alive however long the timed coroutine runs.
  auto timed = [](auto probe) -> boost::asio::awaitable<Outcome> {
    const auto start = Clock::now();
    auto result = co_await std::move(probe);
    co_return Outcome{error_of(result), Clock::now() - start};
  };
  auto [metrics, mounts, user] = io.run(timed(host_metrics(connection)) && timed(disk_usage(connection)) &&
                                        timed(current_user(connection)));
  // Each row binds to an Outcome from the structured bindings above and pairs it with its expected
  // text and limit: 8 s for the two metric probes, 5 s for the user probe.
  const std::tuple<const Outcome&, std::string, std::chrono::seconds> expected[] = {
      {metrics, "连接错误: 采集主机指标超时", 8s},
      {mounts, "连接错误: 读取挂载信息超时", 8s},
      {user, "连接错误: 读取当前用户超时", 5s},
  };
  for (const auto& [outcome, text, limit] : expected) {
    EXPECT_EQ(outcome.error, text);
    EXPECT_GE(outcome.took, limit);
    // Each probe must fail no earlier than its own limit and no more than 1.5 s after it.
    EXPECT_LT(outcome.took, limit + 1500ms) << text;
  }
  // The connection outlives the abandoned probes.
  EXPECT_FALSE(connection->is_closed());
  auto open = [](std::shared_ptr<ssh::Connection> c) -> boost::asio::awaitable<std::string> {
    co_return error_of(co_await c->open_session());
  };
  EXPECT_EQ(io.run(open(connection)), "succeeded");
}

TEST_F(ProbesTest, ServersThatRunNoProbeEndInTheirTexts) {
  const std::string no_metrics = "连接错误: 远端未返回主机指标（可能不支持 exec 通道）";
  const std::string no_mounts = "连接错误: 远端未返回挂载信息";
  {
    // internal-sftp replaces every exec command, so neither probe gets the output it parses.
    SCOPED_TRACE("an SFTP-only server answers every command with a refusal line");
    VORPEX_RIG_START(sshd, rig::Sshd::start({.extra_config = {"ForceCommand internal-sftp"}}));
    auto connection = connect(params_for(sshd));
    ASSERT_TRUE(connection);
    EXPECT_EQ(error_of(io.run(host_metrics(connection))), no_metrics);
    EXPECT_EQ(error_of(io.run(disk_usage(connection))), no_mounts);
  }
  {
    SCOPED_TRACE("a server that runs commands without any output");
    VORPEX_RIG_START(server, rig::KbdintServer::start());
    // Built field by field, trusting only the server's own ed25519 key at its host and port.
    ssh::ConnectParams params;
    params.address = server.host;
    params.port = server.port;
    params.username = server.user;
    params.password = server.password;
    params.password_kind = true;
    params.known_hosts = ssh::test::trusting({{server.host, "ssh-ed25519", server.port, server.fingerprint()}});
    params.connect_timeout = 30;
    auto connection = connect(params);
    ASSERT_TRUE(connection);
    EXPECT_EQ(error_of(io.run(host_metrics(connection))), no_metrics);
    EXPECT_EQ(error_of(io.run(disk_usage(connection))), no_mounts);
    EXPECT_EQ(error_of(io.run(current_user(connection))), "连接错误: 远端未返回当前用户");
  }
}

// With MaxSessions 0 even a bare run_probe fails at channel opening, and every probe reports it
// with the same prefix; the rest of the text comes from the server's reply, so only the prefix is
// compared.
TEST_F(ProbesTest, AChannelThatCannotBeOpenedFailsEveryProbe) {
  // No session channels at all on this server.
  VORPEX_RIG_START(sshd, rig::Sshd::start({.extra_config = {"MaxSessions 0"}}));
  auto refusing = connect(params_for(sshd));
  ASSERT_TRUE(refusing);
  const std::string outcomes[] = {
      error_of(io.run(run_probe(refusing, "true"))),
      error_of(io.run(host_metrics(refusing))),
      error_of(io.run(disk_usage(refusing))),
      error_of(io.run(current_user(refusing))),
  };
  for (const auto& outcome : outcomes) {
    EXPECT_TRUE(outcome.starts_with("连接错误: 无法打开探测通道: Channel opening failure")) << outcome;
  }

  VORPEX_RIG_START(normal, rig::Sshd::start());
  auto closed = connect(params_for(normal));
  ASSERT_TRUE(closed);
  // Closing locally first gives a different detail than the server's refusal above.
  closed->close();
  EXPECT_EQ(error_of(io.run(current_user(closed))), "连接错误: 无法打开探测通道: 连接已关闭");
}

TEST_F(ProbesTest, OutputIsStandardOutputOnlyUpToTheEndOfFile) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(params_for(sshd));
  ASSERT_TRUE(connection);
  struct Case {
    const char* command;
    std::string output;
  };
  // Cases: standard error is dropped; the invalid byte \377 becomes U+FFFD (EF BF BD) while the
  // three bytes of 中 split over two writes arrive joined; a non-zero exit with no output is an
  // empty success; and closing both outputs ends the probe while sleep keeps running.
  const Case cases[] = {
      {"printf 'out\\n'; printf 'err\\n' >&2; printf 'more'", "out\nmore"},
      // Invalid UTF-8 is replaced; a character split between writes stays whole.
      {"printf 'a\\377b'; printf '\\344'; sleep 0.2; printf '\\270\\255'", "a\xEF\xBF\xBD" "b中"},
      {"exit 3", ""},
      // The probe ends at end of file even while the command goes on in the background.
      {"printf done; exec >&- 2>&-; sleep 30", "done"},
  };
  for (const auto& c : cases) {
    auto output = io.run(run_probe(connection, c.command, 5s, "timeout"));
    ASSERT_TRUE(output) << c.command << ": " << output.error().display();
    EXPECT_EQ(*output, c.output) << c.command;
  }
  // Three million bytes of 'x' are written, but the probe still succeeds and returns exactly the
  // first kProbeOutputLimit of them.
  std::string large(kProbeOutputLimit, 'x');
  auto capped = io.run(run_probe(connection, "head -c 3000000 /dev/zero | tr '\\0' x", 10s, "timeout"));
  ASSERT_TRUE(capped) << capped.error().display();
  EXPECT_EQ(*capped, large);
}

}  // namespace
}  // namespace vorpex::session
