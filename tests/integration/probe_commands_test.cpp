// The status bar's commands as the interface calls them, on a session connected to the
// rig's sshd through the session registry: sessions unknown, live and ended, and the byte
// counters against what the page actually received and what was typed.
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "core/crypto.hpp"
#include "session/session_manager.hpp"
#include "ssh_support.hpp"
#include "store/hosts.hpp"
#include "store/known_hosts.hpp"
#include "store/schema.hpp"

namespace vorpex::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page's end of the session: takes every frame at once and counts the data it got.
class CountingPage final : public session::PageChannel {
 public:
  boost::asio::awaitable<bool> send(Bytes frame, bool is_data) override {
    if (is_data) data_bytes += frame.size() - 1;  // the type byte is not terminal output
    co_return true;
  }
  void on_close(std::function<void()>) override {}

  std::atomic<std::uint64_t> data_bytes = 0;
};

class ProbeCommandsTest : public rig::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    if (IsSkipped()) return;
    std::string dir = (fs::temp_directory_path() / "vorpex-probe-cmds-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    auto db = store::Database::open(dir_ / "vorpex.db");
    ASSERT_TRUE(db) << db.error().display();
    ASSERT_TRUE(store::open_and_migrate(*db));
    state_.emplace(std::move(*db), store::DataKey(crypto::random_bytes(crypto::kKeySize)), dir_);
    state_->sessions = std::make_shared<session::SessionManager>(state_->db, state_->vault, io_.executor(),
                                                                 blocking_.get_executor());
    register_probe_commands(table_, *state_);
  }

  void TearDown() override {
    if (state_) state_->sessions->disconnect_all();
    state_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Saves the rig server as a password host with its key trusted, and connects it.
  void connect(const rig::Sshd& sshd, const std::string& session_id) {
    store::HostInput input;
    input.alias = "rig";
    input.address = sshd.host;
    input.port = sshd.port;
    input.username = sshd.user;
    input.auth_type = "password";
    input.password = sshd.password;
    auto host_id = store::save_host(state_->db, state_->vault, input, std::nullopt);
    ASSERT_TRUE(host_id) << host_id.error().display();
    {
      auto db = state_->db.lock();
      ASSERT_TRUE(db);
      ASSERT_TRUE(store::trust_host_key(**db, sshd.host, sshd.port, "ssh-ed25519", sshd.fingerprint()));
    }
    auto connected = io_.run(state_->sessions->connect(*host_id, session_id, page_, [](std::string_view, json::value) {}));
    ASSERT_TRUE(connected) << connected.error().display();
    ASSERT_EQ(json::serialize(connected->at("status")), R"("connected")");
  }

  std::string call(std::string_view name, const std::string& session_id) {
    const auto* command = table_.find(name);
    if (command == nullptr || !command->is_async) return "no such asynchronous command";
    auto reply = io_.run(command->run_async(bridge::Call{.command = name}, json::object{{"sessionId", session_id}}));
    return reply ? json::serialize(*reply) : "error: " + reply.error();
  }

  // The counters once the terminal has gone quiet, so they can be compared with the page.
  json::object settled_counters(const std::string& session_id) {
    std::string last;
    for (int quiet = 0, i = 0; quiet < 3 && i < 100; ++i) {
      std::this_thread::sleep_for(100ms);
      auto now = call("session_net_stats", session_id);
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return json::parse(last).as_object();
  }

  ssh::test::IoThread io_;
  boost::asio::thread_pool blocking_{1};
  fs::path dir_;
  std::optional<AppState> state_;
  bridge::CommandTable table_;
  std::shared_ptr<CountingPage> page_ = std::make_shared<CountingPage>();
};

TEST_F(ProbeCommandsTest, ALiveSessionAnswersEveryProbe) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(sshd, "tab-1");
  if (HasFatalFailure()) return;

  EXPECT_EQ(call("session_current_user", "tab-1"), fmt::format(R"("{}")", sshd.user));
  const auto metrics = call("session_host_metrics", "tab-1");
  EXPECT_TRUE(metrics.starts_with(R"({"hostname":")")) << metrics;
  const auto mounts = call("session_disk_usage", "tab-1");
  EXPECT_NE(mounts.find(R"({"mount":"/","totalKb":)"), std::string::npos) << mounts;

  // Only the login's output so far, all of it delivered; nothing typed, and the probes'
  // own channels count for nothing.
  auto counters = settled_counters("tab-1");
  EXPECT_GT(counters.at("rxBytes").to_number<std::uint64_t>(), 0u);
  EXPECT_EQ(counters.at("rxBytes").to_number<std::uint64_t>(), page_->data_bytes.load());
  EXPECT_EQ(counters.at("txBytes").to_number<std::uint64_t>(), 0u);

  auto written = io_.run(state_->sessions->write("tab-1", Bytes{'e', 'c', 'h', 'o', ' ', 'h', 'i', '\n'}));
  ASSERT_TRUE(written) << written.error().display();
  counters = settled_counters("tab-1");
  EXPECT_EQ(counters.at("txBytes").to_number<std::uint64_t>(), 8u);
  EXPECT_EQ(counters.at("rxBytes").to_number<std::uint64_t>(), page_->data_bytes.load());

  // An ended session is an unknown one.
  state_->sessions->disconnect("tab-1");
  EXPECT_EQ(call("session_net_stats", "tab-1"), "error: 未找到: 会话 tab-1 不存在");
}

TEST_F(ProbeCommandsTest, UnknownSessionsAndBadArguments) {
  for (const char* name : {"session_host_metrics", "session_disk_usage", "session_current_user", "session_net_stats"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name, "nope"), "error: 未找到: 会话 nope 不存在");
    const auto* command = table_.find(name);
    ASSERT_NE(command, nullptr);
    auto reply = io_.run(command->run_async(bridge::Call{.command = name}, json::object{}));
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("sessionId"), std::string::npos) << reply.error();
  }
}

}  // namespace
}  // namespace vorpex::app
