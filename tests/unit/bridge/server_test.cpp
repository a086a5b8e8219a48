// The bridge against real sockets: who is refused, what the view may keep, dispatch and its
// error texts, order of calls and events, and channel flow control.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bridge/page_window.hpp"
#include "bridge/stream_channel.hpp"
#include "core/task.hpp"
#include "server_fixture.hpp"

namespace vorpex::bridge {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// JSON text a command keeps and answers with, as the host listing does.
constexpr std::string_view kKeptText = R"([{"alias":"é","tags":[]},{"alias":"b"}])";

// Commands the bridge tests call: record appends to recorded under mutex, typed echoes its
// arguments, kept_text answers with shared text or a not-found error, fail_db and boom fail in two
// ways, emit_then_reply emits before replying, and stream writes frames to a channel.
struct TestCommands {
  CommandTable table;
  std::mutex mutex;
  std::vector<std::int64_t> recorded;
  // Counts data frames whose send completed; it is read from the test thread while the command
  // runs on the server's threads.
  std::atomic<int> frames_sent{0};
  // Set when a channel send returns false, which the socket-closing test waits for.
  std::atomic<bool> send_refused{false};
  // Shared and const so a reply can splice the same text without changing it; a test checks it
  // afterward.
  const SharedText kept = std::make_shared<const std::string>(kKeptText);

  TestCommands() {
    table.sync("record", [this](std::int64_t n) -> Status {
      std::lock_guard lock(mutex);
      recorded.push_back(n);
      return {};
    }, arg<std::int64_t>("n"));
    // An absent name comes back as null; unknown extra keys are not echoed.
    table.sync("typed", [](std::int64_t id, std::optional<std::string> name) -> Result<json::object> {
      return json::object{{"id", id}, {"name", json_or_null(name)}};
    }, arg<std::int64_t>("id"), arg<std::optional<std::string>>("name"));
    table.sync("kept_text", [this](bool fail) -> Result<JsonText> {
      if (fail) return errors::not_found("listing");
      return JsonText{kept};
    }, arg<bool>("fail"));
    table.sync("fail_db", []() -> Status { return errors::database("FOREIGN KEY constraint failed"); });
    // Throws rather than returning an error, so the bridge's handling of an escaping exception is
    // exercised.
    table.sync("boom", []() -> Status { throw std::runtime_error("unexpected state"); });
    table.async("emit_then_reply", [](const Call& call) -> Task<std::string> {
      call.emit("test://event", json::object{{"n", 1}});
      co_return std::string("done");
    });
    // Sends `count` data frames of `size` payload bytes, then one end frame.
    table.async("stream", [this](const Call& call, std::int64_t channel, std::int64_t count,
                                 std::int64_t size) -> Task<void> {
      // call.channel looks up an id the page opened; an unknown id gives a not-found error.
      auto ch = call.channel(static_cast<std::uint64_t>(channel));
      if (!ch) co_return errors::not_found("channel");
      for (int i = 0; i < count; ++i) {
        // A frame is size+1 bytes, a leading 0 then size copies of 'a'+i, so with count 3 the
        // frames carry a, b and c.
        Bytes frame(static_cast<std::size_t>(size) + 1, static_cast<std::uint8_t>('a' + i));
        frame[0] = 0;
        // The true flag marks more to come; a false result means the channel takes no more, and
        // the command stops without error.
        if (!co_await ch->send(std::move(frame), true)) {
          send_refused = true;
          co_return Status{};
        }
        ++frames_sent;
      }
      Bytes end(1, 9);  // not a braced temporary: g++ 12 rejects those in co_await
      // A single byte 9 with the flag false ends the stream; its result is not checked.
      co_await ch->send(std::move(end), false);
      co_return Status{};
    }, arg<std::int64_t>("channel"), arg<std::int64_t>("count"), arg<std::int64_t>("size"));
  }
};

// Each test gets a fresh server with a 300 ms hello deadline and a 64 KiB body limit, small enough
// for the silent-socket and oversized-body cases.
class BridgeTest : public ::testing::Test {
 protected:
  TestCommands commands;
  std::unique_ptr<RunningServer> server;
  void SetUp() override {
    ServerOptions options;
    options.hello_timeout = 300ms;
    options.max_body = 64 * 1024;
    server = std::make_unique<RunningServer>(commands.table, options);
  }
  std::string token() { return server->server().token(); }
  // Opens a page socket with the right origin and sends the hello with the server's token; the
  // tests then read only the output of their own calls.
  std::unique_ptr<PageClient> hello_socket() {
    auto s = std::make_unique<PageClient>(server->port(), server->origin());
    EXPECT_FALSE(s->handshake_error());
    s->send(json::object{{"op", "hello"}, {"token", token()}});
    return s;
  }
};

// Each case changes one thing in a valid record call; the 70 KiB body passes the 64 KiB max_body.
// recorded staying empty shows no case reached the handler.
TEST_F(BridgeTest, RefusesRequestsBeforeAnyHandlerRuns) {
  struct Case {
    const char* name;
    std::function<void(http::request<http::string_body>&)> alter;
    std::string body;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"no token", [](auto& r) { r.erase(http::field::authorization); }, R"({"n":1})", 401},
      {"wrong token", [](auto& r) { r.set(http::field::authorization, "Bearer 00"); }, R"({"n":1})", 401},
      {"token in another scheme",
       [this](auto& r) { r.set(http::field::authorization, "Basic " + token()); }, R"({"n":1})", 401},
      {"foreign host", [](auto& r) { r.set(http::field::host, "evil.example:80"); }, R"({"n":1})", 403},
      {"foreign origin", [](auto& r) { r.set(http::field::origin, "http://evil.example"); }, R"({"n":1})", 403},
      {"oversized body", [](auto&) {}, R"({"n":1,"pad":")" + std::string(70 * 1024, 'x') + "\"}", 413},
  };
  for (const auto& c : cases) {
    auto req = ipc_request(*server, "record", c.body, token());
    c.alter(req);
    EXPECT_EQ(http_request(server->port(), std::move(req)).status, c.status) << c.name;
  }
  std::lock_guard lock(commands.mutex);
  EXPECT_TRUE(commands.recorded.empty());
}

TEST_F(BridgeTest, ServesThePageWithItsSecurityPolicyButNoCommandWithoutToken) {
  http::request<http::string_body> req{http::verb::get, "/ipc/record", 11};
  req.set(http::field::host, server->host());
  EXPECT_EQ(http_request(server->port(), req).status, 405u);

  http::request<http::string_body> page{http::verb::get, "/no-such-file.js", 11};
  page.set(http::field::host, server->host());
  const auto res = http_request(server->port(), page);
  EXPECT_EQ(res.status, 404u);
  EXPECT_NE(res.csp.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(res.csp.find("ws://127.0.0.1:" + std::to_string(server->port())), std::string::npos);
}

// A new build must reach the view at once, while its content-named files may be kept across
// launches.
TEST(BridgeAssets, ThePageIsNeverKeptButItsContentNamedFilesAre) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the X's and creates a unique folder.
  std::string pattern = (fs::temp_directory_path() / "vorpex-ui-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "assets");
  for (const char* name : {"index.html", "favicon.svg", "assets/index-1a2B3c.js"}) std::ofstream(dir / name) << "x";
  CommandTable table;
  ServerOptions options;
  options.ui_dir = dir;
  {
    // Scoped so the server stops before the folder is removed.
    RunningServer server(table, options);
    const std::string kept = "public, max-age=31536000, immutable";
    // Only an asset file that exists is kept for a year; the root, index.html, a top-level file
    // and a missing asset are all no-store.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "no-store"},
        {"/index.html", "no-store"},
        {"/favicon.svg", "no-store"},
        {"/assets/index-1a2B3c.js", kept},
        {"/assets/missing-1a2B3c.js", "no-store"},
    };
    for (const auto& [target, cache] : cases) {
      http::request<http::string_body> req{http::verb::get, target, 11};
      req.set(http::field::host, server.host());
      EXPECT_EQ(http_request(server.port(), req).cache, cache) << target;
    }
  }
  fs::remove_all(dir);
}

// Bad arguments, command errors and thrown exceptions all give 400 with a JSON string to show; an
// unknown command gives 404.
TEST_F(BridgeTest, DispatchRepliesWithValuesOrTheTextsToShow) {
  struct Case {
    const char* command;
    const char* body;
    unsigned status;
    json::value expected;
  };
  const std::vector<Case> cases = {
      {"typed", R"({"id":7})", 200, json::parse(R"({"id":7,"name":null})")},
      {"typed", R"({"id":7,"name":"a","extra":[1,2]})", 200, json::parse(R"({"id":7,"name":"a"})")},
      {"typed", R"({"name":"a"})", 400, "invalid args `id` for command `typed`: missing required key"},
      {"typed", R"({"id":"7"})", 400, "invalid args `id` for command `typed`: expected integer"},
      {"typed", R"({"id":7,"name":5})", 400, "invalid args `name` for command `typed`: expected string"},
      {"typed", R"([1])", 400, "arguments must be a JSON object"},
      {"kept_text", R"({"fail":false})", 200, json::parse(kKeptText)},
      {"kept_text", R"({"fail":true})", 400, "未找到: listing"},
      {"kept_text", "{}", 400, "invalid args `fail` for command `kept_text`: missing required key"},
      {"fail_db", "{}", 400, "数据库错误: FOREIGN KEY constraint failed"},
      {"boom", "{}", 400, "内部错误: unexpected state"},
      {"no_such_command", "{}", 404, "unknown command `no_such_command`"},
  };
  for (const auto& c : cases) {
    const auto res = http_request(server->port(), ipc_request(*server, c.command, c.body, token()));
    EXPECT_EQ(res.status, c.status) << c.command << " " << c.body;
    EXPECT_EQ(json::parse(res.body), c.expected) << c.command << " " << c.body;
  }
}

// A foreign origin fails the WebSocket handshake, a socket that never says hello is closed after
// the 300 ms deadline, and one with a wrong token is closed without running the call it sent.
TEST_F(BridgeTest, SocketsWithoutAValidHelloAreClosed) {
  PageClient foreign(server->port(), "http://evil.example");
  EXPECT_TRUE(foreign.handshake_error());

  PageClient silent(server->port(), server->origin());
  ASSERT_FALSE(silent.handshake_error());
  EXPECT_FALSE(silent.read().has_value());  // closed once the hello time is up

  PageClient wrong(server->port(), server->origin());
  wrong.send(json::object{{"op", "hello"}, {"token", "not-the-token"}});
  wrong.send(json::object{{"op", "call"}, {"id", 1}, {"cmd", "record"}, {"args", {{"n", 1}}}});
  EXPECT_FALSE(wrong.read().has_value());
  std::lock_guard lock(commands.mutex);
  EXPECT_TRUE(commands.recorded.empty());
}

TEST_F(BridgeTest, CallsOfOneSocketRunInArrivalOrder) {
  auto page_ptr = hello_socket();
  auto& page = *page_ptr;
  // Enough calls that running them out of order would very likely show up in recorded.
  constexpr int kCalls = 2000;
  for (int i = 0; i < kCalls; ++i)
    page.send(json::object{{"op", "call"}, {"id", i}, {"cmd", "record"}, {"args", {{"n", i}}}});
  for (int i = 0; i < kCalls; ++i) {
    auto reply = page.read_json();
    ASSERT_EQ(reply["op"], "reply");
    ASSERT_EQ(reply["ok"], true);
  }
  std::lock_guard lock(commands.mutex);
  ASSERT_EQ(commands.recorded.size(), static_cast<std::size_t>(kCalls));
  // recorded must hold 0 to 1999 in exactly the order sent.
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(commands.recorded[i], i);
}

// The event is written to the socket before the reply of the call that emitted it.
TEST_F(BridgeTest, EventsOfACommandArriveBeforeItsReply) {
  auto page_ptr = hello_socket();
  auto& page = *page_ptr;
  page.send(json::object{{"op", "call"}, {"id", 5}, {"cmd", "emit_then_reply"}});
  EXPECT_EQ(page.read_json(), json::parse(R"({"event":"test://event","payload":{"n":1}})"));
  EXPECT_EQ(page.read_json(), json::parse(R"({"op":"reply","id":5,"ok":true,"value":"done"})"));
}

// Text a command wrote goes into the socket's reply as it is kept, and is still kept after.
TEST_F(BridgeTest, TextACommandKeepsIsSplicedIntoItsSocketReply) {
  // Replies are compared as raw text, so the kept text, with its non-ASCII alias, must appear
  // exactly as stored.
  auto page_ptr = hello_socket();
  auto& page = *page_ptr;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"fail":false})", R"({"op":"reply","id":1,"ok":true,"value":)" + *commands.kept + "}"},
      {R"({"fail":true})", R"({"op":"reply","id":2,"ok":false,"error":"未找到: listing"})"},
      {R"({"fail":false})", R"({"op":"reply","id":3,"ok":true,"value":)" + *commands.kept + "}"},
  };
  int id = 0;
  for (const auto& [args, expected] : cases) {
    page.send(json::object{{"op", "call"}, {"id", ++id}, {"cmd", "kept_text"}, {"args", json::parse(args)}});
    // value_or turns a closed socket into a visible mismatch.
    EXPECT_EQ(page.read().value_or("closed"), expected) << args;
  }
  // Splicing the text into replies left the shared string unchanged.
  EXPECT_EQ(*commands.kept, kKeptText);
}

// Reads the first four bytes of a binary frame little-endian: bytes 05 00 00 00 give channel 5.
std::uint32_t channel_of(const std::string& message) {
  std::uint32_t id = 0;
  for (int i = 3; i >= 0; --i) id = (id << 8) | static_cast<std::uint8_t>(message[i]);
  return id;
}

TEST_F(BridgeTest, ChannelFramesWaitForAcknowledgementAndKeepTheirOrder) {
  auto page_ptr = hello_socket();
  auto& page = *page_ptr;
  page.send(json::object{{"op", "channel"}});
  auto opened = page.read_json();
  const auto id = opened["id"].to_number<std::uint64_t>();
  page.send(json::object{{"op", "channel"}});
  EXPECT_NE(page.read_json()["id"].to_number<std::uint64_t>(), id);  // ids never repeat

  // Each frame is 60% of kWindow, so after one unacknowledged frame the next would exceed the
  // window and must wait.
  constexpr auto kFrame = static_cast<std::int64_t>(StreamChannel::kWindow * 6 / 10);  // two overflow the window
  page.send(json::object{{"op", "call"}, {"id", 1}, {"cmd", "stream"},
                         {"args", {{"channel", id}, {"count", 3}, {"size", kFrame}}}});
  for (int i = 0; i < 3; ++i) {
    bool binary = false;
    auto frame = page.read(&binary);
    ASSERT_TRUE(frame && binary);
    EXPECT_EQ(channel_of(*frame), id);
    // 4 bytes of channel id, the leading 0 byte and kFrame payload bytes.
    EXPECT_EQ(frame->size(), 4 + 1 + static_cast<std::size_t>(kFrame));
    // Offset 5 is the first payload byte: 'a', 'b', 'c' in turn.
    EXPECT_EQ((*frame)[5], 'a' + i);
    // After 200 ms the command has still sent only frame i+1; the next send waits for the ack
    // below.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(commands.frames_sent.load(), i + 1) << "frame " << i + 2 << " left before the page acknowledged";
    page.send(json::object{{"op", "ack"}, {"channel", id}, {"bytes", kFrame}});
  }
  // The reply goes ahead of channel frames still queued, so it may overtake the end frame.
  bool saw_end = false, saw_reply = false;
  // The end frame and the reply remain, in either order.
  for (int i = 0; i < 2; ++i) {
    bool binary = false;
    auto message = page.read(&binary);
    ASSERT_TRUE(message);
    if (binary) {
      EXPECT_EQ(message->size(), 5u);
      // The end frame is the 4-byte id plus the byte 9.
      EXPECT_EQ((*message)[4], 9);
      saw_end = true;
    } else {
      EXPECT_EQ(json::parse(*message).at("ok"), true);
      saw_reply = true;
    }
  }
  EXPECT_TRUE(saw_end && saw_reply);
}

// All channels of a page share one window over the socket: a frame of another channel waits
// while the page owes for the first, a reply passes it, and the page's acknowledgement or its
// closing of the first channel lets it go.
TEST_F(BridgeTest, ChannelsShareThePagesWindowAndRepliesPassWhatItHolds) {
  // 60% of the page's budget: once channel one's frame is unacknowledged, channel two's would
  // exceed the shared window.
  constexpr auto kFrame = static_cast<std::int64_t>(PageWindow::kBudget * 6 / 10);  // two overflow the page's window
  for (const std::string release : {"ack", "close"}) {
    SCOPED_TRACE(release);
    auto page_ptr = hello_socket();
    auto& page = *page_ptr;
    std::uint64_t ids[2];
    for (auto& id : ids) {
      page.send(json::object{{"op", "channel"}});
      id = page.read_json()["id"].to_number<std::uint64_t>();
    }
    const auto stream = [&](int call, std::uint64_t channel) {
      page.send(json::object{{"op", "call"}, {"id", call}, {"cmd", "stream"},
                             {"args", {{"channel", channel}, {"count", 1}, {"size", kFrame}}}});
    };
    stream(1, ids[0]);
    // Channel one's frame goes out and is not acknowledged, so the page now owes kFrame bytes.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(page.read());  // the data, its end and the reply

    stream(2, ids[1]);
    bool binary = true;
    auto first = page.read(&binary);
    ASSERT_TRUE(first);
    // The first message is call 2's reply, sent while channel two's frame is held back.
    ASSERT_FALSE(binary) << "a frame left while the page owed for another channel's";
    EXPECT_EQ(json::parse(*first).at("id"), 2);

    // Either acknowledging channel one's bytes or closing channel one frees the shared window.
    if (release == "ack") page.send(json::object{{"op", "ack"}, {"channel", ids[0]}, {"bytes", kFrame}});
    else page.send(json::object{{"op", "close"}, {"channel", ids[0]}});
    auto frame = page.read(&binary);
    ASSERT_TRUE(frame && binary);
    // The held frame, released, belongs to channel two.
    EXPECT_EQ(channel_of(*frame), ids[1]);
    EXPECT_EQ(frame->size(), 4 + 1 + static_cast<std::size_t>(kFrame));
  }
}

// Frames are 90% of the window: the first goes out, the second waits for an ack that never comes,
// and when page_ptr leaves scope the socket closes and the waiting send must return false.
TEST_F(BridgeTest, ClosingTheSocketReleasesSendersWaitingOnItsChannels) {
  {
    auto page_ptr = hello_socket();
    auto& page = *page_ptr;
    page.send(json::object{{"op", "channel"}});
    const auto id = page.read_json()["id"].to_number<std::uint64_t>();
    page.send(json::object{{"op", "call"}, {"id", 1}, {"cmd", "stream"},
                           {"args", {{"channel", id}, {"count", 3}, {"size", StreamChannel::kWindow * 9 / 10}}}});
    ASSERT_TRUE(page.read().has_value());
  }
  // Polls up to 50 times 20 ms, one second, for the stream command to see its send refused.
  for (int i = 0; i < 50 && !commands.send_refused; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(commands.send_refused.load());
}

}  // namespace
}  // namespace vorpex::bridge
