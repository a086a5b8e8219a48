// The five terminal commands as a page drives them: over the bridge's WebSocket, with a
// channel of that socket, acknowledgements, keystrokes sent without waiting for replies,
// and the socket closing under a live session.
#include <condition_variable>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "session_support.hpp"
#include "unit/bridge/server_fixture.hpp"

namespace vorpex::session::test {
namespace {

using bridge::testing::PageClient;
using bridge::testing::RunningServer;

// Fails the process instead of hanging when a blocking socket read never returns.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            ADD_FAILURE() << "the test did not finish within " << limit.count() << " s";
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// A page on the bridge: hello, one channel, calls, and the frames of that channel.
class Page {
 public:
  explicit Page(RunningServer& server) : socket_(server.port(), server.origin()) {
    socket_.send(json::object{{"op", "hello"}, {"token", server.server().token()}});
    socket_.send(json::object{{"op", "channel"}});
    channel = socket_.read_json().at("id").as_int64();
  }

  // Sends a call without waiting for its reply.
  std::int64_t send_call(std::string_view cmd, json::object args) {
    socket_.send(json::object{{"op", "call"}, {"id", ++last_id_}, {"cmd", cmd}, {"args", std::move(args)}});
    return last_id_;
  }
  // Reads until the reply to call `id`, acknowledging data frames as a visible page does.
  json::object reply(std::int64_t id) {
    for (;;) {
      auto message = next();
      if (!message && closed_) return {};
      if (message && message->at("id").as_int64() == id) return *message;
    }
  }
  json::object call(std::string_view cmd, json::object args) { return reply(send_call(cmd, std::move(args))); }
  // Reads until the channel's output contains `text`.
  bool read_until(const std::string& text) {
    while (output.find(text) == std::string::npos) {
      if (!next() && closed_) return false;
    }
    return true;
  }

  std::int64_t channel = 0;
  std::string output;

 private:
  // The next text message, or nothing after a data frame (recorded and acknowledged) or
  // when the socket closed.
  std::optional<json::object> next() {
    for (;;) {
      bool binary = false;
      auto message = socket_.read(&binary);
      if (!message) {
        closed_ = true;
        return std::nullopt;
      }
      if (!binary) return json::parse(*message).as_object();
      EXPECT_EQ(message->substr(0, 4), std::string({static_cast<char>(channel), 0, 0, 0}));
      if (message->at(4) != 0) continue;
      output += message->substr(5);
      socket_.send(json::object{{"op", "ack"}, {"channel", channel}, {"bytes", message->size() - 5}});
      return std::nullopt;
    }
  }

  PageClient socket_;
  std::int64_t last_id_ = 0;
  bool closed_ = false;
};

json::array bytes_of(std::string_view text) {
  json::array out;
  for (unsigned char c : text) out.push_back(c);
  return out;
}

class SessionBridgeTest : public SessionTest {
 protected:
  SessionBridgeTest() : state_(open_migrated(dir() / "app.db"), store::DataKey(Bytes(32, 7)), dir()) {
    state_.sessions = sessions;
    app::register_session_commands(table_, state_);
  }
  void TearDown() override {
    // Commands run on the server's strands; their blocking work must be done before it goes.
    finish_blocking_work();
    server_.reset();
    state_.sessions.reset();
    SessionTest::TearDown();
  }
  RunningServer& server() {
    if (!server_) server_.emplace(table_);
    return *server_;
  }

  Watchdog watchdog_{180s};
  app::AppState state_;
  bridge::CommandTable table_;
  std::optional<RunningServer> server_;
};

TEST_F(SessionBridgeTest, APageConnectsTypesResizesAndDisconnects) {
  const auto host = add_host();
  Page page(server());
  auto connected = page.call("connect_host", {{"hostId", host}, {"sessionId", "tab-1"}, {"channel", page.channel}});
  ASSERT_EQ(json::serialize(connected), R"({"op":"reply","id":1,"ok":true,"value":{"status":"connected"}})");
  EXPECT_EQ(page.call("session_state", {{"sessionId", "tab-1"}}).at("value"), "connected");
  EXPECT_EQ(page.call("session_state", {{"sessionId", "tab-2"}}).at("value"), nullptr);

  EXPECT_EQ(page.call("terminal_resize", {{"sessionId", "tab-1"}, {"cols", 100}, {"rows", 30}}).at("ok"), true);
  EXPECT_EQ(page.call("terminal_write", {{"sessionId", "tab-1"}, {"data", bytes_of("stty size\r")}}).at("ok"), true);
  EXPECT_TRUE(page.read_until("30 100")) << page.output;

  // Keystrokes sent one by one without waiting for replies reach the shell in order.
  const std::string word = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::int64_t last = 0;
  for (char c : "echo '<" + word + ">'\r") last = page.send_call("terminal_write", {{"sessionId", "tab-1"}, {"data", bytes_of({&c, 1})}});
  EXPECT_EQ(page.reply(last).at("ok"), true);
  // The output, not the echoed command line, which has the quote after '>'.
  EXPECT_TRUE(page.read_until("<" + word + ">\r")) << page.output;

  auto bad = page.call("terminal_resize", {{"sessionId", "tab-1"}, {"cols", -1}, {"rows", 30}});
  EXPECT_EQ(bad.at("error"), "invalid args `cols` for command `terminal_resize`: expected unsigned 32-bit integer");

  EXPECT_EQ(page.call("disconnect_host", {{"sessionId", "tab-1"}}).at("ok"), true);
  EXPECT_EQ(page.call("disconnect_host", {{"sessionId", "tab-1"}}).at("ok"), true);
  auto gone = page.call("terminal_write", {{"sessionId", "tab-1"}, {"data", bytes_of("x")}});
  EXPECT_EQ(gone.at("error"), "未找到: 会话 tab-1 不存在");
  EXPECT_EQ(page.call("session_state", {{"sessionId", "tab-1"}}).at("value"), nullptr);
}

TEST_F(SessionBridgeTest, AConnectNeedsAChannelOfTheCallingPage) {
  const auto host = add_host();
  Page owner(server());
  Page other(server());
  auto r = other.call("connect_host", {{"hostId", host}, {"sessionId", "s"}, {"channel", owner.channel}});
  EXPECT_EQ(r.at("error").as_string(), fmt::format("未找到: 通道 {} 不存在", owner.channel));
  EXPECT_EQ(sessions->size(), 0u);
}

TEST_F(SessionBridgeTest, AClosingSocketDisconnectsItsSessions) {
  const auto host = add_host();
  {
    Page page(server());
    auto r = page.call("connect_host", {{"hostId", host}, {"sessionId", "tab-1"}, {"channel", page.channel}});
    ASSERT_EQ(r.at("ok"), true) << json::serialize(r);
    ASSERT_EQ(sessions->size(), 1u);
  }
  for (int i = 0; i < 500 && sessions->size() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sessions->size(), 0u);
}

}  // namespace
}  // namespace vorpex::session::test
