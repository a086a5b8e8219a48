// The working-directory hook in real interactive shells behind the rig's sshd: bash, zsh
// and fish each print the OSC 7 sequence once the hook is sourced and again after `cd`,
// from a home directory whose name holds a single quote; sourcing twice hooks once; a
// login shell without a hook is refused.
//
// A forced command stands in for the login shell: it names the shell in $SHELL, starts it
// in the test's home directory for a PTY session, and runs exec requests and the SFTP
// server from that directory too.
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <mutex>
#include <thread>

#include "rig/rig.hpp"
#include "session/cwd_hook.hpp"
#include "sftp/slot.hpp"
#include "ssh_support.hpp"

namespace vorpex::session {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ssh::test::IoThread;
using ssh::test::params_for;
using namespace std::chrono_literals;

constexpr std::string_view kMarker = "\x1b]7;file://";

// The shell's output as it arrives, readable from the test thread.
class Screen {
 public:
  void append(ByteView bytes) {
    std::lock_guard lock(mutex_);
    text_.append(as_text(bytes));
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // How many OSC 7 sequences name `dir`: the host name comes first, the path follows it.
  std::size_t reports(std::string_view dir) const {
    const auto all = text();
    std::size_t n = 0;
    for (auto at = all.find(kMarker); at != std::string::npos; at = all.find(kMarker, at + 1)) {
      const auto end = all.find('\x07', at);
      if (end == std::string::npos) break;
      const std::string_view seq(all.data() + at + kMarker.size(), end - at - kMarker.size());
      const auto slash = seq.find('/');
      if (slash != std::string_view::npos && seq.substr(slash) == dir) ++n;
    }
    return n;
  }
  bool wait_reports(std::string_view dir, std::size_t count, std::chrono::seconds limit = 15s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (reports(dir) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

class CwdHookTest : public rig::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    if (IsSkipped()) return;
    auto user = rig::test_user();
    ASSERT_TRUE(user) << user.error();
    user_ = *user;
    home_ = user_.home / fmt::format("it's home-{}", ::getpid());
    for (const auto& dir : {home_ / "config", home_ / "data", home_ / "zdot"}) {
      auto made = rig::make_user_directories(user_, dir);
      ASSERT_TRUE(made) << made.error();
    }
    // A zsh without any start-up file runs its interactive first-use menu instead.
    ASSERT_TRUE(rig::write_file(home_ / "zdot" / ".zshrc", "", 0644));
  }
  void TearDown() override {
    channel_.reset();
    sftp_.reset();
    connection_.reset();
    if (!home_.empty()) fs::remove_all(home_);
  }

  // Starts sshd with the forced command for `shell` and opens its interactive shell.
  void start(const std::string& shell) {
    auto dir = rig::instance_dir("cwd-shell");
    ASSERT_TRUE(dir) << dir.error();
    const auto wrapper = *dir / "login-shell";
    const auto script = fmt::format(
        "#!/bin/sh\n"
        "export SHELL='{shell}' XDG_CONFIG_HOME=\"$1/config\" XDG_DATA_HOME=\"$1/data\" ZDOTDIR=\"$1/zdot\"\n"
        "cd \"$1\" || exit 1\n"
        "case \"$SSH_ORIGINAL_COMMAND\" in\n"
        "  internal-sftp) exec /usr/lib/openssh/sftp-server ;;\n"
        "  '') exec \"$SHELL\" -i ;;\n"
        "  *) exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\" ;;\n"
        "esac\n",
        fmt::arg("shell", shell));
    ASSERT_TRUE(rig::write_file(wrapper, script, 0755));
    // sshd splits nothing: the quoted home reaches the wrapper as one argument.
    std::string home_arg;
    for (char c : home_.string()) home_arg += c == '\'' ? std::string("'\\''") : std::string(1, c);
    auto sshd = rig::Sshd::start({.extra_config = {fmt::format("ForceCommand {} '{}'", wrapper.string(), home_arg)}});
    ASSERT_TRUE(sshd) << sshd.error();
    sshd_.emplace(std::move(*sshd));

    auto established = io_.connect(params_for(*sshd_));
    ASSERT_TRUE(established && established->connection)
        << (established ? "no connection" : established.error().display());
    connection_ = established->connection;
    auto client = io_.run(sftp::open_client(connection_));
    ASSERT_TRUE(client) << client.error().display();
    sftp_ = *client;

    auto channel = io_.run(open_shell(connection_));
    ASSERT_TRUE(channel) << channel.error().display();
    channel_ = *channel;
    asio::co_spawn(io_.executor(), read_screen(channel_, screen_), asio::detached);
  }

  static Task<std::shared_ptr<ssh::Channel>> open_shell(std::shared_ptr<ssh::Connection> connection) {
    auto channel = co_await connection->open_session();
    if (!channel) co_return tl::unexpected(channel.error());
    if (auto pty = co_await channel->request_pty("xterm-256color", 200, 50); !pty) co_return tl::unexpected(pty.error());
    if (auto shell = co_await channel->request_shell(); !shell) co_return tl::unexpected(shell.error());
    co_return std::make_shared<ssh::Channel>(std::move(*channel));
  }

  static asio::awaitable<void> read_screen(std::shared_ptr<ssh::Channel> channel, std::shared_ptr<Screen> screen) {
    for (;;) {
      auto event = co_await channel->next();
      if (!event || std::holds_alternative<ssh::Channel::Closed>(*event)) co_return;
      if (auto* data = std::get_if<ssh::Channel::Data>(&*event)) screen->append(data->bytes);
    }
  }

  static asio::awaitable<void> first_output(std::shared_ptr<Screen> screen) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (screen->text().empty()) {
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    }
  }

  static Task<void> send_input(std::shared_ptr<ssh::Channel> channel, Bytes input) {
    auto sent = co_await channel->write(input);
    if (!sent) co_return errors::connection(fmt::format("发送终端数据失败: {}", sent.error().detail));
    co_return Status{};
  }

  RemoteShellAccess access() {
    return RemoteShellAccess{connection_, sftp_, [screen = screen_] { return first_output(screen); },
                       [channel = channel_](Bytes input) { return send_input(channel, std::move(input)); }};
  }

  void type(std::string_view line) { ASSERT_TRUE(io_.run(channel_->write(as_bytes(line)))); }

  // Installs the hook and follows two directory changes.
  void follows_cd(const std::string& shell) {
    start(shell);
    if (HasFatalFailure()) return;
    auto installed = io_.run(install_hook(access()));
    ASSERT_TRUE(installed) << installed.error().display();
    const auto suffix = shell.ends_with("fish") ? ".vorpex_cwd.fish" : ".vorpex_cwd.sh";
    EXPECT_TRUE(fs::is_regular_file(home_ / suffix));
    EXPECT_TRUE(screen_->wait_reports(home_.string(), 1)) << screen_->text();

    type("cd /usr/share\n");
    EXPECT_TRUE(screen_->wait_reports("/usr/share", 1)) << screen_->text();
    type("cd /\n");
    EXPECT_TRUE(screen_->wait_reports("/", 1)) << screen_->text();
  }

  IoThread io_;
  rig::TestUser user_;
  fs::path home_;
  std::optional<rig::Sshd> sshd_;
  std::shared_ptr<ssh::Connection> connection_;
  std::shared_ptr<sftp::Client> sftp_;
  std::shared_ptr<ssh::Channel> channel_;
  std::shared_ptr<Screen> screen_ = std::make_shared<Screen>();
};

// The POSIX-family shells: bash and zsh share one script, sourced twice it hooks once.
class PosixShellHookTest : public CwdHookTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PosixShellHookTest, FollowsCdAndHooksOnceWhenSourcedTwice) {
  follows_cd(GetParam());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(io_.run(install_hook(access())));
  type("cd /etc\n");
  EXPECT_TRUE(screen_->wait_reports("/etc", 1)) << screen_->text();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(screen_->reports("/etc"), 1u) << "one report per prompt";
}

INSTANTIATE_TEST_SUITE_P(BashAndZsh, PosixShellHookTest, ::testing::Values("/bin/bash", "/usr/bin/zsh"));

TEST_F(CwdHookTest, FishFollowsCd) { follows_cd("/usr/bin/fish"); }

TEST_F(CwdHookTest, ShellsWithoutAHookAreRefusedBeforeAnythingIsWritten) {
  start("/bin/sh");
  if (HasFatalFailure()) return;
  auto refused = io_.run(install_hook(access()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "参数错误: 远端 shell（sh）暂不支持目录跟踪");
  EXPECT_FALSE(fs::exists(home_ / ".vorpex_cwd.sh"));
}

}  // namespace
}  // namespace vorpex::session
