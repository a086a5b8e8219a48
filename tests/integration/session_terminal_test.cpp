// Terminal sessions against a real sshd: typing and output, the startup command, the term
// fallback, GBK and Big5 both ways, the end of a shell with and without a status, a page
// that reads slowly or not at all, disconnecting, hosts whose key is not trusted, and
// connects that fail after the connection was made.
#include <fmt/format.h>

#include "core/fault.hpp"
#include "session_support.hpp"

namespace vorpex::session::test {
namespace {

class SessionTerminalTest : public SessionTest {};

std::string closed_notice(int status) {
  return fmt::format(R"({{"state":"closed","message":"远端 shell 已退出（状态码 {}）"}})", status);
}

TEST_F(SessionTerminalTest, TypedCommandsRunAndTheirOutputArrives) {
  TestPage page(executor());
  connect_ok(add_host(), "s1", page);
  EXPECT_EQ(sessions->state("s1"), SessionState::connected);
  const std::string line = "echo typed-$((40+2))\r";
  ASSERT_TRUE(type("s1", line));
  ASSERT_TRUE(page.wait_output("typed-42"));

  auto entry = sessions->find("s1");
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)->host_id(), 1);
  EXPECT_EQ((*entry)->sent_bytes(), line.size());
  EXPECT_EQ((*entry)->received_bytes(), page.output().size());
  EXPECT_TRUE((*entry)->connection());
}

TEST_F(SessionTerminalTest, StartupCommandRunsBeforeTypedInputAndIsNotCounted) {
  TestPage page(executor());
  connect_ok(add_host([](store::HostInput& h) { h.startup_command = "  echo boot-$((1+1))  "; }), "s1", page);
  const std::string line = "echo typed-$((2+2))\r";
  ASSERT_TRUE(type("s1", line));
  ASSERT_TRUE(page.wait_output("typed-4"));
  const std::string out = page.output();
  ASSERT_NE(out.find("boot-2"), std::string::npos) << out;
  EXPECT_LT(out.find("boot-2"), out.find("typed-4")) << out;
  EXPECT_EQ(sessions->find("s1").value()->sent_bytes(), line.size());
}

TEST_F(SessionTerminalTest, TermComesFromTheHostWithAFallback) {
  const std::pair<std::string, std::string> cases[] = {{"   ", "xterm-256color"}, {"", "xterm-256color"}, {" vt100 ", "vt100"}};
  for (const auto& [term, expected] : cases) {
    SCOPED_TRACE(term);
    TestPage page(executor());
    connect_ok(add_host([&](store::HostInput& h) { h.term = term; }), "t", page);
    ASSERT_TRUE(type("t", "echo \"term=$TERM.\"\r"));
    EXPECT_TRUE(page.wait_output("term=" + expected + ".")) << page.output();
    sessions->disconnect("t");
  }
}

TEST_F(SessionTerminalTest, GbkAndBig5HostsConvertBothWays) {
  struct Case {
    std::string encoding;
    std::string typed;     // UTF-8, as the page sends it
    std::string expected;  // in the page's output
  };
  const Case cases[] = {
      // Output: the host's bytes become UTF-8.
      {"gbk", "printf '\\xc4\\xe3\\xba\\xc3!\\n'", "你好!"},
      {"big5", "printf '\\xa7\\x41\\xa6\\x6e!\\n'", "你好!"},
      // A character split between two reads shows once, whole.
      {"gbk", "printf '<\\xc4'; sleep 0.5; printf '\\xe3>\\n'", "<你>"},
      // Bytes the code page cannot decode reach the terminal as they are, at once.
      // Code page 936 has the euro sign at 0x80.
      {"gbk", "printf '<\\x80>\\n'", "<€>"},
      {"gbk", "printf '<\\xff>\\n'", "<\xff>"},
      // Input: typed UTF-8 reaches the shell in the host's character set.
      {"gbk", "echo 你好 | od -An -tx1", "c4 e3 ba c3 0a"},
      {"big5", "echo 你好 | od -An -tx1", "a7 41 a6 6e 0a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding + ": " + c.typed);
    TestPage page(executor());
    connect_ok(add_host([&](store::HostInput& h) { h.encoding = c.encoding; }), "e", page);
    ASSERT_TRUE(type("e", c.typed + "\r"));
    EXPECT_TRUE(page.wait_output(c.expected)) << page.output();
    sessions->disconnect("e");
  }
}

TEST_F(SessionTerminalTest, ResizeReachesTheShell) {
  TestPage page(executor());
  connect_ok(add_host(), "s1", page);
  ASSERT_TRUE(run(sessions->resize("s1", 132, 43)));
  ASSERT_TRUE(type("s1", "stty size\r"));
  EXPECT_TRUE(page.wait_output("43 132")) << page.output();
}

// The exit line, the closed notice and the end frame come last, in that order.
void expect_shell_end(TestPage& page, int status) {
  ASSERT_TRUE(page.wait_end());
  const auto frames = page.frames();
  ASSERT_GE(frames.size(), 3u);
  const auto& exit_line = frames[frames.size() - 3];
  EXPECT_EQ(exit_line.type, FrameType::data);
  EXPECT_TRUE(exit_line.payload.ends_with(fmt::format("\r\n[进程已退出，状态码 {}]\r\n", status))) << exit_line.payload;
  EXPECT_EQ(frames[frames.size() - 2].type, FrameType::notice);
  EXPECT_EQ(frames[frames.size() - 2].payload, closed_notice(status));
  EXPECT_EQ(TestPage::count_notice(frames, closed_notice(status)), 1);
}

TEST_F(SessionTerminalTest, AShellThatEndsClosesTheSessionWithItsStatus) {
  const std::pair<std::string, int> cases[] = {
      {"exit 3", 3},
      // Killed: no exit status, only end of file.
      {"kill -9 $$", -1},
      // End of file long before the status: the status is not waited for.
      {"exec </dev/null >/dev/null 2>&1 255>&-; sleep 2; exit 3", -1},
  };
  for (const auto& [command, status] : cases) {
    SCOPED_TRACE(command);
    TestPage page(executor());
    connect_ok(add_host(), "x", page);
    ASSERT_TRUE(type("x", command + "\r"));
    expect_shell_end(page, status);
    EXPECT_EQ(sessions->state("x"), SessionState::disconnected);
    // The entry stays until the page disconnects; its input now fails, it does not hang.
    EXPECT_FALSE(type("x", "echo late\r"));
    sessions->disconnect("x");
  }
}

TEST_F(SessionTerminalTest, ASlowPageGetsEveryLineInOrderBeforeTheEnd) {
  TestPage page(executor(), false);
  connect_ok(add_host(), "s1", page);
  ASSERT_TRUE(type("s1", "seq 1 200000; exit 3\r"));
  // Renders 64 KiB every 5 ms: far slower than the shell writes.
  while (!page.wait_end(5ms)) page.acknowledge(64 * 1024);
  expect_shell_end(page, 3);

  const std::string out = page.output();
  // The shell may end the echoed line with a mode change and a bare carriage return.
  const auto first = out.find("\r1\r\n2\r\n");
  ASSERT_NE(first, std::string::npos);
  std::size_t at = first + 1;
  for (int n = 1; n <= 200000; ++n) {
    const std::string line = std::to_string(n) + "\r\n";
    ASSERT_EQ(out.compare(at, line.size(), line), 0) << "line " << n << " missing or out of order";
    at += line.size();
  }
  EXPECT_EQ(sessions->find("s1").value()->received_bytes(), out.size());
}

TEST_F(SessionTerminalTest, APageThatStopsReadingHoldsTheShellBackWhileCtrlCActsAtOnce) {
  TestPage page(executor(), false);
  connect_ok(add_host(), "s1", page);
  ASSERT_TRUE(type("s1", "yes flood\r"));
  ASSERT_TRUE(page.wait_unacknowledged(bridge::StreamChannel::kWindow / 2));
  std::this_thread::sleep_for(1s);
  const auto held = sessions->find("s1").value()->received_bytes();
  std::this_thread::sleep_for(1s);
  // Nothing more was sent while the page read nothing: one window plus one frame at most.
  EXPECT_EQ(sessions->find("s1").value()->received_bytes(), held);
  EXPECT_LE(held, bridge::StreamChannel::kWindow + 160 * 1024);

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(type("s1", "\x03"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // What was held back drains; the interrupted shell answers again.
  ASSERT_TRUE(type("s1", "echo after-$((1+1))\r"));
  const auto limit = std::chrono::steady_clock::now() + 60s;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < limit) {
    page.acknowledge_all();
    answered = page.wait_output("after-2", 20ms);
  }
  EXPECT_TRUE(answered) << sessions->find("s1").value()->received_bytes() << " bytes sent, " << held << " held";
}

TEST_F(SessionTerminalTest, DisconnectTwiceEndsTheSessionAndItsConnection) {
  VORPEX_RIG_START(relay, rig::Relay::start(sshd->host, sshd->port));
  TestPage page(executor());
  const auto host = add_host({}, false, relay.port);
  trust_key(sshd->host, relay.port, sshd->fingerprint());
  connect_ok(host, "s1", page);
  ASSERT_EQ(relay.open(), 1);
  sessions->disconnect("s1");
  sessions->disconnect("s1");
  EXPECT_EQ(sessions->state("s1"), std::nullopt);
  auto typed = type("s1", "echo\r");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().display(), "未找到: 会话 s1 不存在");
  for (int i = 0; i < 500 && relay.open() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(relay.open(), 0);
  // Ended by the page, not by the shell: no end frame follows.
  EXPECT_FALSE(page.wait_end(300ms));
}

TEST_F(SessionTerminalTest, APageThatGoesAwayEndsItsSessions) {
  VORPEX_RIG_START(relay, rig::Relay::start(sshd->host, sshd->port));
  const auto host = add_host({}, false, relay.port);
  trust_key(sshd->host, relay.port, sshd->fingerprint());
  {
    // Registered, then the page drops the channel.
    TestPage page(executor());
    connect_ok(host, "s1", page);
    page.close();
    EXPECT_EQ(sessions->state("s1"), std::nullopt);
  }
  {
    // Dropped while the connect ran: the new connection is not registered.
    TestPage page(executor());
    page.close();
    auto r = connect(host, "s2", page);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::cancelled);
    EXPECT_EQ(sessions->size(), 0u);
  }
  for (int i = 0; i < 500 && relay.open() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(relay.open(), 0);
}

TEST_F(SessionTerminalTest, ConnectingAgainUnderTheSameIdReplacesTheSession) {
  TestPage first(executor());
  TestPage second(executor());
  const auto host = add_host();
  connect_ok(host, "s1", first);
  auto old = sessions->find("s1").value();
  connect_ok(host, "s1", second);
  EXPECT_FALSE(old->connection());
  // The old page going away leaves the new session alone.
  first.close();
  ASSERT_TRUE(type("s1", "echo again-$((3+3))\r"));
  EXPECT_TRUE(second.wait_output("again-6"));
}

TEST_F(SessionTerminalTest, KeysThatAreNotTrustedLeaveNoSession) {
  struct Case {
    std::optional<std::string> stored;  // fingerprint trusted before, if any
    std::string expected;
  };
  const std::string presented = sshd->fingerprint();
  const std::string other = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const Case cases[] = {
      {std::nullopt,
       fmt::format(R"({{"status":"needsHostKeyTrust","fingerprint":"{}","algo":"ssh-ed25519"}})", presented)},
      {other, fmt::format(R"({{"status":"hostKeyChanged","fingerprint":"{}","algo":"ssh-ed25519","storedFingerprint":"{}"}})",
                          presented, other)},
  };
  for (const auto& c : cases) {
    TestPage page(executor());
    const auto host = add_host({}, false);
    if (c.stored) trust_key(sshd->host, sshd->port, *c.stored);
    auto r = connect(host, "k", page);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(json::serialize(*r), c.expected);
    EXPECT_EQ(sessions->size(), 0u);
    auto typed = type("k", "echo\r");
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().display(), "未找到: 会话 k 不存在");
    EXPECT_TRUE(page.frames().empty());
  }
}

TEST_F(SessionTerminalTest, AnUnknownHostIsNotFound) {
  TestPage page(executor());
  auto r = connect(99, "s1", page);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "未找到: 主机 99 不存在");
}

// The steps after the connection succeeded: a failing one drops the connection and the
// terminal and registers nothing, and the recording of the host's use may fail unnoticed.
TEST_F(SessionTerminalTest, AConnectThatFailsAfterConnectingLeavesNothingBehind) {
  VORPEX_RIG_START(relay, rig::Relay::start(sshd->host, sshd->port));
  const auto host = add_host({}, false, relay.port);
  trust_key(sshd->host, relay.port, sshd->fingerprint());
  const struct {
    fault::Point point;
    std::string_view match;
    std::string error;
  } cases[] = {
      {fault::Point::channel_open, "session", "连接错误: 无法打开终端通道: injected fault"},
      {fault::Point::store_step, "FROM forwards WHERE host_id", "数据库错误: injected fault"},
  };
  for (const auto& c : cases) {
    TestPage page(executor());
    fault::Armed armed(c.point, 0, [&c](std::string_view what) { return what.find(c.match) != std::string_view::npos; });
    auto r = connect(host, "s1", page);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(armed.failed(), 1);
    EXPECT_EQ(sessions->size(), 0u);
    for (int i = 0; i < 500 && relay.open() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(relay.open(), 0) << c.error;
  }

  TestPage page(executor());
  fault::Armed armed(fault::Point::store_step, 0, [](std::string_view sql) {
    return sql.starts_with("UPDATE hosts SET last_used_at");
  });
  connect_ok(host, "s1", page);
  EXPECT_EQ(armed.failed(), 1);
  ASSERT_TRUE(type("s1", "echo still-$((4+4))\r"));
  EXPECT_TRUE(page.wait_output("still-8"));
  auto guard = db_lock();
  auto used = guard->prepare("SELECT last_used_at FROM hosts WHERE id = ?1");
  ASSERT_TRUE(used);
  used->bind(1, host);
  auto row = used->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(used->opt_int64(0), std::nullopt);
}

}  // namespace
}  // namespace vorpex::session::test
