// What the session-bound command tests share: an application state on a real store with
// the session registry and the transfer service, the file, forward and probe commands
// registered in a table, a directory of the rig's test user to work in, a page that records
// terminal output, and the events a connect emitted.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "core/crypto.hpp"
#include "session/session_manager.hpp"
#include "ssh_support.hpp"
#include "store/hosts.hpp"
#include "store/known_hosts.hpp"
#include "store/schema.hpp"
#include "transfer/transfers.hpp"

namespace vorpex::app::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page's end of a session: keeps the terminal output.
class RecordingPage final : public session::OutputChannel {
 public:
  boost::asio::awaitable<bool> send(Bytes frame, bool is_data) override {
    if (is_data) {
      std::lock_guard lock(mutex_);
      output_.append(frame.begin() + 1, frame.end());
    }
    co_return true;
  }
  void on_close(std::function<void()>) override {}

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  mutable std::mutex mutex_;
  std::string output_;
};

// Polls `done` every 20 ms; false after `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class CommandTest : public rig::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    if (IsSkipped()) return;
    auto user = rig::test_user();
    ASSERT_TRUE(user) << user.error();
    user_ = *user;
    std::string dir = (fs::temp_directory_path() / "vorpex-file-cmds-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    remote_ = user_.home / fmt::format("file-cmds-{}", ::getpid());
    auto made = rig::make_user_directories(user_, remote_);
    ASSERT_TRUE(made) << made.error();

    auto db = store::Database::open(dir_ / "vorpex.db");
    ASSERT_TRUE(db) << db.error().display();
    ASSERT_TRUE(store::open_and_migrate(*db));
    state_.emplace(std::move(*db), store::DataKey(crypto::random_bytes(crypto::kKeySize)), dir_);
    state_->sessions = std::make_shared<session::SessionManager>(state_->db, state_->vault, io_.executor(),
                                                                 blocking_.get_executor());
    state_->transfers = std::make_shared<transfer::Transfers>();
    register_sftp_commands(table_, *state_);
    register_transfer_commands(table_, *state_);
    register_cwd_commands(table_, *state_);
    register_forward_commands(table_, *state_);
    register_probe_commands(table_, *state_);
  }

  void TearDown() override {
    if (state_) state_->sessions->disconnect_all();
    state_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
    if (!remote_.empty()) fs::remove_all(remote_);
  }

  // The rig server (or `port` on loopback, a relay in front of it) as a password host
  // with the server's key trusted.
  std::int64_t add_host(const rig::Sshd& sshd, std::optional<std::uint16_t> port = std::nullopt) {
    store::HostInput input;
    input.alias = "rig";
    input.address = sshd.host;
    input.port = port.value_or(sshd.port);
    input.username = sshd.user;
    input.auth_type = "password";
    input.password = sshd.password;
    auto host_id = store::save_host(state_->db, state_->vault, input, std::nullopt);
    EXPECT_TRUE(host_id) << host_id.error().display();
    auto db = state_->db.lock().value();
    EXPECT_TRUE(store::trust_host_key(*db, sshd.host, input.port, "ssh-ed25519", sshd.fingerprint()));
    return host_id.value_or(0);
  }

  // Connects, recording the events the connect emitted.
  void connect(std::int64_t host_id, const std::string& session_id) {
    auto emit = [this](std::string_view name, json::value payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(fmt::format("{} {}", name, json::serialize(payload)));
    };
    auto connected = io_.run(state_->sessions->connect(host_id, session_id, page_, emit));
    ASSERT_TRUE(connected) << connected.error().display();
    ASSERT_EQ(json::serialize(connected->at("status")), R"("connected")");
  }

  std::shared_ptr<session::SessionEntry> entry(const std::string& session_id) {
    return state_->sessions->find(session_id).value();
  }

  // The reply's JSON, or "error: " and the text the page would show.
  std::string call(std::string_view name, json::object args = {}) {
    const auto* command = table_.find(name);
    if (command == nullptr) return "no such command";
    auto reply = command->is_async ? io_.run(command->run_async(bridge::Call{.command = name}, std::move(args)))
                                   : command->run_sync(bridge::Call{.command = name}, args);
    return reply ? json::serialize(*reply) : "error: " + std::string(reply.error().as_string());
  }

  // The same with the arguments written as JSON text.
  std::string call_json(std::string_view name, std::string_view args) {
    return call(name, json::parse(args).as_object());
  }

  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // A path inside the test user's working directory, as the server names it.
  std::string remote(std::string_view relative) const { return (remote_ / relative).string(); }

  ssh::test::IoThread io_;
  boost::asio::thread_pool blocking_{1};
  rig::TestUser user_;
  fs::path dir_;
  fs::path remote_;
  std::optional<AppState> state_;
  bridge::CommandTable table_;
  std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

}  // namespace vorpex::app::test
