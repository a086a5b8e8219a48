// The reconnect supervisor against a real sshd behind a relay that closes, resets or
// silences the link: healing on the first or a later attempt, giving up after six, with
// reconnection off, on a changed host key, when the session ends meanwhile; and the
// forwards that come back with the session.
#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "forward/auto_start.hpp"
#include "session_support.hpp"
#include "store/forward_rules.hpp"

namespace vorpex::session::test {
namespace {

// The whole back-off schedule (90 s) and the keepalive's dead-link limit (45 s) in a tenth.
const bool kTimeScaled = [] { return ::setenv("VORPEX_TIME_SCALE", "10", 1) == 0; }();

// The exact notice payloads the page must receive. Every comparison is on the whole string, so any
// change in key order, spacing or wording on the session side fails these tests.
const std::string kLinkLost = R"({"state":"reconnecting","message":"连接已断开（链路中断），正在尝试重连"})";
const std::string kReconnected = R"({"state":"reconnected","message":"已重新连接"})";
const std::string kGaveUp = R"({"state":"disconnected","message":"重连失败，已放弃重试"})";
const std::string kReconnectOff = R"({"state":"disconnected","message":"连接已断开，自动重连已关闭"})";

// Builds the notice for attempt n, where n must be 1 to 6 to stay inside the array. For example,
// n=3 gives delayMs 8000 and 8 seconds in the message. The notices carry the unscaled delays,
// which add up to 90000 ms, while the actual waits are scaled down.
std::string attempt_notice(int n) {
  const int delays[] = {2000, 4000, 8000, 16000, 30000, 30000};
  const int delay = delays[n - 1];
  return fmt::format(R"({{"state":"reconnecting","attempt":{},"delayMs":{},"message":"第 {} 次重连将在 {} 秒后开始"}})", n,
                     delay, n, delay / 1000);
}

// Binding port 0 lets the kernel choose a port, which is released when the acceptor is destroyed.
// It is only likely, not certain, to stay free until the session binds it.
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// The greeting an SSH server sends first, read through a local forward.
std::string greeting_through(std::uint16_t port) {
  // Reads exactly 7 bytes, the length of "SSH-2.0", so any server version string matches. A
  // connect or read error comes back as text, so a failed expectation prints the reason.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return "connect: " + ec.message();
  std::string text(7, '\0');
  asio::read(socket, asio::buffer(text), ec);
  return ec ? "read: " + ec.message() : text;
}

class SessionReconnectTest : public SessionTest {
 protected:
  // A host reached through `relay`, its key trusted under the relay's port.
  std::int64_t add_relayed_host(const rig::Relay& relay) {
    // The host is saved untrusted and its key is then trusted under the relay's port, because the
    // session connects to the relay, not to sshd's own port.
    const auto host = add_host({}, false, relay.port);
    trust_key(sshd->host, relay.port, sshd->fingerprint());
    return host;
  }
  // The shell expands $((1000+n)), so the expected text appears only in the command's output,
  // never in the echoed input, and each n gives a distinct marker.
  void expect_typing_works(TestPage& page, const std::string& id, int n) {
    ASSERT_TRUE(type(id, fmt::format("echo alive-$((1000+{}))\r", n)));
    EXPECT_TRUE(page.wait_output(fmt::format("alive-{}", 1000 + n))) << page.output();
  }
};

TEST_F(SessionReconnectTest, ALostLinkIsHealedByTheFirstAttempt) {
  ASSERT_TRUE(kTimeScaled);
  enum class Drop { close, reset, blackhole };
  // Each drop kind gets a fresh relay and page. SCOPED_TRACE prints the kind as 0, 1 or 2.
  for (Drop drop : {Drop::close, Drop::reset, Drop::blackhole}) {
    SCOPED_TRACE(static_cast<int>(drop));
    VORPEX_RIG_START(relay, rig::Relay::start(sshd->host, sshd->port));
    TestPage page(executor());
    connect_ok(add_relayed_host(relay), "s1", page);
    expect_typing_works(page, "s1", 1);

    if (drop == Drop::close) relay.close_all();
    if (drop == Drop::reset) relay.reset_all();
    if (drop == Drop::blackhole) {
      // Silence: only the keepalive can tell the link is dead.
      relay.blackhole();
      // Waiting for the notice before resuming makes sure the keepalive declared the link dead
      // while the relay was silent.
      ASSERT_TRUE(page.wait_notice(kLinkLost));
      relay.resume();
    }
    ASSERT_TRUE(page.wait_notice(kReconnected, 30s)) << fmt::format("{}", fmt::join(page.notices(), "\n"));
    // Exactly three notices: one loss, attempt 1, and success, with no notice for attempt 2.
    EXPECT_EQ(page.notices(), (std::vector<std::string>{kLinkLost, attempt_notice(1), kReconnected}));
    EXPECT_EQ(sessions->state("s1"), SessionState::connected);
    EXPECT_TRUE(sessions->find("s1").value()->connection());
    expect_typing_works(page, "s1", 2);
    // The new login's output follows the notice.
    const auto frames = page.frames();
    const auto notice = std::find_if(frames.begin(), frames.end(),
                                     [](const Frame& f) { return f.payload == kReconnected; });
    // Only data frames after the reconnected notice are searched, so alive-1002 comes from the new
    // login's shell.
    EXPECT_NE(TestPage::output_of({notice, frames.end()}).find("alive-1002"), std::string::npos);
    sessions->disconnect("s1");
  }
}

TEST_F(SessionReconnectTest, ALaterAttemptSucceedsOnceTheLinkIsBack) {
  ASSERT_TRUE(kTimeScaled);
  VORPEX_RIG_START(relay, rig::Relay::start(sshd->host, sshd->port));
  set_setting("conn.timeoutSec", "5");
  TestPage page(executor());
  connect_ok(add_relayed_host(relay), "s1", page);
  // New connections are accepted and never answered, so attempt 1 runs into its timeout.
  relay.blackhole();
  // Resetting after blackholing drops the current link at once. New connections then hang rather
  // than being refused.
  relay.reset_all();
  // The notice for attempt 2 only appears once attempt 1 has failed against the silent relay.
  ASSERT_TRUE(page.wait_notice(attempt_notice(2), 30s));
  EXPECT_EQ(sessions->state("s1"), SessionState::reconnecting);
  auto connection = sessions->find("s1").value()->connection();
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().display(), "连接错误: 会话 s1 正在重连");
  // Input meanwhile fails at once instead of waiting for the new connection.
  EXPECT_FALSE(type("s1", "echo lost\r"));
  relay.resume();
  ASSERT_TRUE(page.wait_notice(kReconnected, 30s));
  EXPECT_EQ(page.notices(),
            (std::vector<std::string>{kLinkLost, attempt_notice(1), attempt_notice(2), kReconnected}));
  expect_typing_works(page, "s1", 3);
}

TEST_F(SessionReconnectTest, ReconnectionGivesUpAfterSixAttempts) {
  ASSERT_TRUE(kTimeScaled);
  TestPage page(executor());
  connect_ok(add_host(), "s1", page);
  // Timing starts when sshd stops. The six delays total 90 s, which divided by the scale of 10
  // gives at least 9 s.
  const auto lost = std::chrono::steady_clock::now();
  sshd->stop();
  ASSERT_TRUE(page.wait_end(60s));
  // 90 s of waiting, scaled.
  EXPECT_GE(std::chrono::steady_clock::now() - lost, 9s);
  const auto notices = page.notices();
  // Eight notices: the lost link, attempts 1 to 6, and giving up.
  ASSERT_EQ(notices.size(), 8u) << fmt::format("{}", fmt::join(notices, "\n"));
  // Only the prefix is compared, because the reason in the parentheses depends on how the stopped
  // server dropped the link.
  EXPECT_TRUE(notices[0].starts_with(R"({"state":"reconnecting","message":"连接已断开（)")) << notices[0];
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(notices[n], attempt_notice(n));
  EXPECT_EQ(notices[7], kGaveUp);
  EXPECT_EQ(sessions->state("s1"), SessionState::failed);
  auto connection = sessions->find("s1").value()->connection();
  ASSERT_FALSE(connection);
  // Once it has given up, the error differs from the one returned while reconnecting in the
  // earlier test.
  EXPECT_EQ(connection.error().display(), "连接错误: 会话 s1 连接已断开");
  EXPECT_FALSE(type("s1", "echo\r"));
}

TEST_F(SessionReconnectTest, WithReconnectionOffALostLinkEndsTheSession) {
  ASSERT_TRUE(kTimeScaled);
  VORPEX_RIG_START(relay, rig::Relay::start(sshd->host, sshd->port));
  set_setting("conn.autoReconnect", "false");
  TestPage page(executor());
  connect_ok(add_relayed_host(relay), "s1", page);
  relay.close_all();
  ASSERT_TRUE(page.wait_end());
  // With reconnection off, there is a single notice and no attempt notices.
  EXPECT_EQ(page.notices(), std::vector<std::string>{kReconnectOff});
  EXPECT_EQ(sessions->state("s1"), SessionState::failed);
}

TEST_F(SessionReconnectTest, AChangedHostKeyStopsReconnectingAtOnce) {
  ASSERT_TRUE(kTimeScaled);
  TestPage page(executor());
  connect_ok(add_host(), "s1", page);
  // The port is kept so the restarted sshd listens where the host entry points, while the trusted
  // fingerprint is still the old server's.
  const auto port = sshd->port;
  sshd->stop();
  ASSERT_TRUE(page.wait_notice(attempt_notice(1)));
  // The same address again, with new host keys.
  rig::SshdOptions options;
  options.port = port;
  VORPEX_RIG_START(restarted, rig::Sshd::start(options));
  // Guards that the key really changed; with the same key this would be an ordinary reconnect.
  ASSERT_NE(restarted.fingerprint(), sshd->fingerprint());
  ASSERT_TRUE(page.wait_end(30s));
  const auto notices = page.notices();
  EXPECT_EQ(notices.back(), kGaveUp);
  // The first attempt that reached the server was the last one.
  EXPECT_LT(notices.size(), 8u) << fmt::format("{}", fmt::join(notices, "\n"));
  EXPECT_EQ(sessions->state("s1"), SessionState::failed);
}

TEST_F(SessionReconnectTest, DisconnectingWhileItWaitsStopsTheSupervisor) {
  ASSERT_TRUE(kTimeScaled);
  TestPage page(executor());
  connect_ok(add_host(), "s1", page);
  sshd->stop();
  ASSERT_TRUE(page.wait_notice(attempt_notice(2)));
  sessions->disconnect("s1");
  // The count is taken after disconnect returns, so any frame arriving later would come from a
  // supervisor still running.
  const auto seen = page.frames().size();
  std::this_thread::sleep_for(2s);
  // Attempts 3 and 4 would have come by now; nothing does, not even an end frame.
  EXPECT_EQ(page.frames().size(), seen);
}

TEST_F(SessionReconnectTest, AutoStartForwardsComeBackAndHandStartedOnesAreGone) {
  ASSERT_TRUE(kTimeScaled);
  VORPEX_RIG_START(relay, rig::Relay::start(sshd->host, sshd->port));
  const auto host = add_relayed_host(relay);
  const auto auto_port = free_port();
  {
    // The rule is stored under the database lock before connecting, so the connect reads it and
    // starts it. The final true marks it for auto-start.
    auto guard = db_lock();
    ASSERT_TRUE(store::save_forward(*guard, host, {0, host, auto_port, "127.0.0.1", sshd->port, true}));
  }
  TestPage page(executor());
  connect_ok(host, "s1", page);
  auto entry = sessions->find("s1").value();
  // Local port 0 lets the forward bind a port of its choosing. The value returned is the port
  // actually bound.
  auto by_hand = run(entry->forwards().start(entry->connection().value(), 0, "127.0.0.1", sshd->port));
  ASSERT_TRUE(by_hand) << by_hand.error().display();
  // Two forwards: the stored auto-start rule and the one started by hand.
  ASSERT_EQ(entry->forwards().list().size(), 2u);
  EXPECT_EQ(greeting_through(*by_hand), "SSH-2.0");

  relay.close_all();
  ASSERT_TRUE(page.wait_notice(kReconnected, 30s));
  const auto forwards = entry->forwards().list();
  // After reconnecting, only the stored rule is started again, on its saved local port.
  ASSERT_EQ(forwards.size(), 1u);
  EXPECT_EQ(forwards[0].local_port, auto_port);
  EXPECT_EQ(greeting_through(auto_port), "SSH-2.0");
  EXPECT_NE(greeting_through(*by_hand), "SSH-2.0");

  // Ending the session frees the port at once.
  sessions->disconnect("s1");
  // Checked with no wait: the listener must already be closed when disconnect returns.
  EXPECT_NE(greeting_through(auto_port), "SSH-2.0");
}

// Nothing here reconnects, so the time scale is not asserted.
TEST_F(SessionReconnectTest, AnAutoStartRuleThatCannotStartIsReportedOnce) {
  const auto host = add_host();
  asio::io_context io;
  // The acceptor stays open for the whole test, so the first rule's local port cannot be bound.
  asio::ip::tcp::acceptor busy(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto busy_port = busy.local_endpoint().port();
  const auto good_port = free_port();
  {
    auto guard = db_lock();
    ASSERT_TRUE(store::save_forward(*guard, host, {0, host, busy_port, "127.0.0.1", sshd->port, true}));
    ASSERT_TRUE(store::save_forward(*guard, host, {0, host, good_port, "127.0.0.1", sshd->port, true}));
  }
  TestPage page(executor());
  std::vector<std::pair<std::string, json::value>> events;
  // The events are checked as soon as run returns, so the failure must be reported before connect
  // completes.
  auto r = run(sessions->connect(host, "s1", page.output_channel(), [&](std::string_view name, json::value payload) {
    events.emplace_back(std::string(name), std::move(payload));
  }));
  ASSERT_TRUE(r) << r.error().display();
  // One event lists only the busy port. The other rule still starts, leaving exactly one forward.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "forward://auto-start-failed");
  EXPECT_EQ(events[0].second.at("sessionId"), "s1");
  EXPECT_EQ(events[0].second.at("failures").as_array().size(), 1u);
  EXPECT_EQ(events[0].second.at("failures").at(0).at("localPort"), busy_port);
  EXPECT_EQ(sessions->find("s1").value()->forwards().list().size(), 1u);
}

}  // namespace
}  // namespace vorpex::session::test
