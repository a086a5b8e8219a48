// Channels on a real connection: exec with exit status, a shell on a PTY, window changes,
// the sftp subsystem, direct-tcpip, and back-pressure that loses nothing and keeps the end
// of a program's output behind its data.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "ssh_support.hpp"

namespace vorpex::ssh::test {
namespace {

using tcp = asio::ip::tcp;
// Each test gets a fresh sshd and one authenticated connection from SetUp, then runs a coroutine
// on the IoThread through io.run and checks what it returns. Coroutines either read raw bytes with
// read until it returns zero, which is end of stream, or consume typed events with next. Errors
// come back as display text or a Result rather than being thrown. kAsTuple makes each awaited Asio
// socket operation of the echo server yield an (error_code, value) tuple instead of throwing.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

class SshChannelTest : public rig::RigTest {
 protected:
  void SetUp() override {
    rig::RigTest::SetUp();
    // RigTest::SetUp may skip the test, and returning here keeps a skipped test from starting
    // sshd.
    if (IsSkipped()) return;
    auto started = rig::Sshd::start();
    ASSERT_TRUE(started) << started.error();
    sshd.emplace(std::move(*started));
    auto result = io.connect(params_for(*sshd));
    ASSERT_TRUE(result) << result.error().display();
    // Members are destroyed in reverse order, so this connection is released before sshd and the
    // IoThread.
    connection = result->connection;
    ASSERT_TRUE(connection);
  }

  // Everything the channel sends until it closes, standard output only.
  static asio::awaitable<Result<std::string>> read_all(Channel& channel) {
    std::string out;
    std::array<std::uint8_t, 4096> buffer{};
    // A failed read returns only the error and drops what was collected.
    for (;;) {
      auto n = co_await channel.read(buffer);
      if (!n) co_return tl::unexpected(n.error());
      if (*n == 0) co_return out;
      out.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
  }

  // Runs `command` and returns (output, exit status).
  std::pair<std::string, std::optional<int>> exec(const std::string& command) {
    // The lambda captures nothing and takes the connection and command as parameters, which the
    // coroutine copies into its frame, so they stay valid for the whole run.
    return io.run([](std::shared_ptr<Connection> c, std::string cmd)
                      -> asio::awaitable<std::pair<std::string, std::optional<int>>> {
      auto channel = co_await c->open_session();
      EXPECT_TRUE(channel) << channel.error().display();
      if (!channel) co_return std::pair<std::string, std::optional<int>>{};
      auto requested = co_await channel->request_exec(cmd);
      EXPECT_TRUE(requested) << requested.error().display();
      auto out = co_await read_all(*channel);
      EXPECT_TRUE(out) << out.error().display();
      auto status = co_await channel->exit_status();
      EXPECT_TRUE(status) << status.error().display();
      // value_or(std::nullopt) turns a failed status query and an exit without status into the
      // same nullopt.
      co_return std::pair{out.value_or(""), status.value_or(std::nullopt)};
    }(connection, command));
  }

  IoThread io;
  std::optional<rig::Sshd> sshd;
  std::shared_ptr<Connection> connection;
};

TEST_F(SshChannelTest, ExecReportsOutputAndExitStatus) {
  struct Case {
    std::string command;
    std::string output;
    std::optional<int> status;
  };
  // Standard error is not read, so "echo err >&2" adds nothing. The printf case needs the length-3
  // constructor because the NUL would otherwise end the string after "a". A shell killed by a
  // signal reports no exit status.
  const Case cases[] = {
      {"exit 3", "", 3},
      {"echo out; echo err >&2", "out\n", 0},
      {"printf 'a\\0b'", std::string("a\0b", 3), 0},
      {"kill -TERM $$", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto [output, status] = exec(c.command);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(SshChannelTest, ShellOnAPtyTakesTypingAndWindowChanges) {
  auto task = [](std::shared_ptr<Connection> c) -> asio::awaitable<std::string> {
    auto channel = co_await c->open_session();
    if (!channel) co_return "open: " + channel.error().display();
    if (auto r = co_await channel->request_pty("xterm-256color", 80, 24); !r) co_return "pty: " + r.error().display();
    if (auto r = co_await channel->request_shell(); !r) co_return "shell: " + r.error().display();
    // Reads until `marker` shows up in the terminal's output.
    auto expect = [&](std::string marker) -> asio::awaitable<bool> {
      std::string seen;
      std::array<std::uint8_t, 4096> buffer{};
      // Output accumulates across reads, so a marker split between two reads is still found. The
      // PTY echoes each typed line, but the echo holds "$((6*7))" and "$(stty size)", not their
      // results, so only the shell's answers match.
      while (seen.find(marker) == std::string::npos) {
        auto n = co_await channel->read(buffer);
        if (!n || *n == 0) co_return false;
        seen.append(reinterpret_cast<const char*>(buffer.data()), *n);
      }
      co_return true;
    };
    const std::string sum = "echo sum=$((6*7))\n";
    if (auto r = co_await channel->write(as_bytes(sum)); !r) co_return "write: " + r.error().display();
    if (!co_await expect("sum=42")) co_return "no sum";
    if (auto r = co_await channel->window_change(132, 50); !r) co_return "resize: " + r.error().display();
    const std::string size = "echo size=$(stty size)\n";
    if (auto r = co_await channel->write(as_bytes(size)); !r) co_return "write: " + r.error().display();
    // stty size prints rows and then columns, so window_change(132, 50) shows as "50 132".
    if (!co_await expect("size=50 132")) co_return "no size";
    const std::string bye = "exit 5\n";
    if (auto r = co_await channel->write(as_bytes(bye)); !r) co_return "write: " + r.error().display();
    auto status = co_await channel->exit_status();
    if (!status || *status != 5) co_return "exit status";
    co_return "ok";
  };
  EXPECT_EQ(io.run(task(connection)), "ok");
}

TEST_F(SshChannelTest, SftpSubsystemAnswersInit) {
  auto task = [](std::shared_ptr<Connection> c) -> asio::awaitable<Result<Bytes>> {
    auto channel = co_await c->open_session();
    if (!channel) co_return tl::unexpected(channel.error());
    if (auto r = co_await channel->request_subsystem("sftp"); !r) co_return tl::unexpected(r.error());
    // SSH_FXP_INIT, version 3.
    const Bytes init{0, 0, 0, 5, 1, 0, 0, 0, 3};
    if (auto r = co_await channel->write(init); !r) co_return tl::unexpected(r.error());
    std::array<std::uint8_t, 9> reply{};
    std::size_t got = 0;
    // The reply may arrive in pieces, so reading continues until all 9 bytes are in. End of stream
    // stops the loop early, and the size assertion below then catches the short reply.
    while (got < reply.size()) {
      auto n = co_await channel->read(std::span(reply).subspan(got));
      if (!n) co_return tl::unexpected(n.error());
      if (*n == 0) break;
      got += *n;
    }
    co_return Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(got));
  };
  auto reply = io.run(task(connection));
  ASSERT_TRUE(reply) << reply.error().display();
  ASSERT_EQ(reply->size(), 9u);
  EXPECT_EQ((*reply)[4], 2) << "SSH_FXP_VERSION";
  EXPECT_EQ((*reply)[8], 3) << "version 3";
}

TEST_F(SshChannelTest, DirectTcpipReachesALocalEchoServer) {
  // Port 0 lets the system choose a free port, which the next line reads back.
  tcp::acceptor acceptor(io.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  asio::co_spawn(
      io.executor(),
      [&acceptor]() -> asio::awaitable<void> {
        // Serves a single peer and ends on any error, end of stream included; it is detached, so
        // nothing waits for it.
        auto [ec, peer] = co_await acceptor.async_accept(kAsTuple);
        if (ec) co_return;
        std::array<char, 1024> buffer{};
        for (;;) {
          auto [rec, n] = co_await peer.async_read_some(asio::buffer(buffer), kAsTuple);
          if (rec) co_return;
          co_await asio::async_write(peer, asio::buffer(buffer.data(), n), kAsTuple);
        }
      },
      asio::detached);
  auto task = [](std::shared_ptr<Connection> c, std::uint16_t target) -> asio::awaitable<std::string> {
    auto channel = co_await c->open_direct_tcpip("127.0.0.1", target, "127.0.0.1", 0);
    if (!channel) co_return channel.error().display();
    const std::string ping = "ping through the tunnel";
    if (auto r = co_await channel->write(as_bytes(ping)); !r) co_return r.error().display();
    std::string echoed;
    std::array<std::uint8_t, 256> buffer{};
    // The echo may come back in several pieces, so reading goes on until as many bytes as were
    // sent have arrived or the stream ends.
    while (echoed.size() < ping.size()) {
      auto n = co_await channel->read(buffer);
      if (!n || *n == 0) break;
      echoed.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    co_return echoed;
  };
  EXPECT_EQ(io.run(task(connection, port)), "ping through the tunnel");

  // A port nobody listens on: the server refuses the channel.
  auto refused = io.run([](std::shared_ptr<Connection> c) -> asio::awaitable<bool> {
    auto channel = co_await c->open_direct_tcpip("127.0.0.1", 1, "127.0.0.1", 0);
    // Only a failure of kind connection counts as the expected refusal.
    co_return !channel && channel.error().kind == AppError::Kind::connection;
  }(connection));
  EXPECT_TRUE(refused);
}

TEST_F(SshChannelTest, SlowReaderLosesNothingAndSeesTheExitLast) {
  auto task = [](std::shared_ptr<Connection> c) -> asio::awaitable<std::string> {
    auto channel = co_await c->open_session();
    if (!channel) co_return channel.error().display();
    if (auto r = co_await channel->request_exec("seq 1 200000; exit 3"); !r) co_return r.error().display();
    std::string out;
    std::vector<std::string> after_data;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // Pausing 5 ms before every eighth event, starting with the first, keeps this reader slower
    // than the server.
    for (int events = 0;; ++events) {
      // A reader slower than the server: the channel's buffer fills, libssh holds the
      // rest and the server's window closes, several times over.
      if (events % 8 == 0) {
        pause.expires_after(5ms);
        co_await pause.async_wait(kAsTuple);
      }
      auto event = co_await channel->next();
      if (!event) co_return event.error().display();
      if (auto* data = std::get_if<Channel::Data>(&*event)) {
        // Any data after an end of file or an exit status fails, naming the last such event.
        if (!after_data.empty()) co_return "data after " + after_data.back();
        out.append(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size());
      } else if (std::holds_alternative<Channel::Eof>(*event)) {
        after_data.push_back("eof");
      } else if (auto* status = std::get_if<Channel::ExitStatus>(&*event)) {
        after_data.push_back(fmt::format("status {}", status->code));
      } else if (std::holds_alternative<Channel::Closed>(*event)) {
        break;
      }
    }
    std::string expected;
    // The expected output is 1288895 bytes: 9 lines of 2 bytes, 90 of 3, 900 of 4, 9000 of 5,
    // 90000 of 6 and 100001 of 7. On a mismatch only the sizes are reported.
    for (int i = 1; i <= 200000; ++i) fmt::format_to(std::back_inserter(expected), "{}\n", i);
    if (out != expected) co_return fmt::format("output differs: {} bytes of {}", out.size(), expected.size());
    // sshd sends the status and end of file in either order; neither may come before data.
    std::sort(after_data.begin(), after_data.end());
    if (after_data != std::vector<std::string>{"eof", "status 3"}) {
      co_return "ending: " + fmt::format("{}", fmt::join(after_data, ", "));
    }
    co_return "ok";
  };
  EXPECT_EQ(io.run(task(connection)), "ok");
}

TEST_F(SshChannelTest, ADeadConnectionFailsItsChannels) {
  auto task = [](std::shared_ptr<Connection> c) -> asio::awaitable<std::string> {
    auto channel = co_await c->open_session();
    if (!channel) co_return channel.error().display();
    if (auto r = co_await channel->request_exec("sleep 60"); !r) co_return r.error().display();
    // The command would run for 60 s, so only the close can end the wait. next must then return
    // the closed-connection error rather than an event.
    c->close();
    auto event = co_await channel->next();
    if (event) co_return "an event after close";
    co_return event.error().display();
  };
  EXPECT_EQ(io.run(task(connection)), "连接错误: 连接已关闭");
  EXPECT_TRUE(connection->is_closed());
}

}  // namespace
}  // namespace vorpex::ssh::test
