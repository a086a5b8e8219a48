// Local and dynamic forwards through the rig's real sshd: traffic both ways on many
// connections, stopping and closing that free the ports at once, a busy port, refused
// channels, SOCKS clients (curl, and raw requests the server must refuse), the automatic
// start with its event payload and the restore after a reconnection.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/serialize.hpp>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "forward/auto_start.hpp"
#include "forward/forward_set.hpp"
#include "forward/relay.hpp"
#include "forward_support.hpp"
#include "ssh_support.hpp"
#include "store/forward_rules.hpp"
#include "store/hosts.hpp"
#include "unit/store/host_store_fixture.hpp"

namespace vorpex::forward {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using ssh::test::IoThread;
using test::Client;
using test::EchoServer;
using test::echo_through;
using test::eventually;
using test::pattern;

// True only when the connect is refused. A port that still accepts, or any other error, gives
// false, which separates a closed listener from a live one.
bool refuses_connections(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  return ec == asio::error::connection_refused;
}

class ForwardTest : public rig::RigTest {
 protected:
  // On failure this records a test failure and returns nullptr, so callers must check the pointer
  // before use.
  std::shared_ptr<ssh::Connection> connect(const rig::Sshd& sshd) {
    auto established = io.connect(ssh::test::params_for(sshd));
    EXPECT_TRUE(established) << established.error().display();
    return established ? established->connection : nullptr;
  }
  // Runs the set's start on the IO thread and blocks until it finishes. A local_port of 0 lets the
  // system choose, and the result carries the port actually bound.
  Result<std::uint16_t> start(ForwardSet& set, const std::shared_ptr<ssh::Connection>& connection,
                              std::uint16_t local_port, std::uint16_t remote_port,
                              std::string remote_host = "127.0.0.1") {
    return io.run(set.start(connection, local_port, std::move(remote_host), remote_port));
  }

  IoThread io;
  EchoServer echo;
};

TEST_F(ForwardTest, CarriesBytesBothWaysOnManyConnectionsAtOnce) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  ASSERT_TRUE(connection);
  ForwardSet set;
  const auto port = start(set, connection, 0, echo.port());
  ASSERT_TRUE(port) << port.error().display();
  EXPECT_NE(*port, 0);
  // The list holds the bound port, never the 0 that was asked for.
  EXPECT_EQ(set.list(), (std::vector<ActiveForward>{{*port, "127.0.0.1", echo.port()}}));
  EXPECT_EQ(json::serialize(json::value_from(set.list())),
            fmt::format(R"([{{"localPort":{},"remoteHost":"127.0.0.1","remotePort":{},"kind":"local"}}])", *port,
                        echo.port()));

  // Sizes around the relay buffer, many connections at once, then one large transfer.
  std::vector<std::thread> clients;
  std::atomic<int> intact = 0;
  // The sizes sit one below, at and one above the relay buffer, plus 3 MiB. With i % 5, the eight
  // clients get 1, B-1, B, B+1, 3 MiB, 1, B-1, B, and each has its own seed so no two streams
  // share content.
  const std::size_t sizes[] = {1, kRelayBufferBytes - 1, kRelayBufferBytes, kRelayBufferBytes + 1, 3 << 20};
  for (std::uint32_t i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      const auto data = pattern(sizes[i % std::size(sizes)], i);
      // The counter is atomic because all eight threads add to it. Only byte-exact echoes count.
      if (echo_through(*port, data) == data) ++intact;
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(intact, 8);

  // 64 MiB (64 << 20) through a single connection.
  const auto large = pattern(64 << 20, 99);
  EXPECT_TRUE(echo_through(*port, large) == large);

  // A reader slower than the server: the local socket fills, so the relay's writes are taken
  // in part and finished later, and the channel holds data back from the server.
  const auto slow = pattern(16 << 20, 7);
  Client client(*port);
  std::thread sender([&] {
    client.send(slow);
    client.finish_sending();
  });
  std::string echoed;
  // Each pass reads at most 64 KiB after a 2 ms pause. An empty piece means the stream ended or
  // the 20 s read limit ran out, and the loop stops so the comparison fails instead of hanging.
  while (echoed.size() < slow.size()) {
    std::this_thread::sleep_for(2ms);
    const auto piece = client.receive(std::min<std::size_t>(64 << 10, slow.size() - echoed.size()));
    if (piece.empty()) break;
    echoed += piece;
  }
  sender.join();
  EXPECT_TRUE(echoed == slow);

  // A connection that ended leaves no relay behind.
  EXPECT_TRUE(eventually([&] { return ForwardSetTestSeam::relays_running(set) == 0; }));
}

TEST_F(ForwardTest, StoppingFreesThePortAtOnceWhileEarlierConnectionsGoOn) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  ForwardSet set;
  // Both forwards ask for port 0 and get distinct ports to the same echo server.
  const auto kept = start(set, connection, 0, echo.port()).value();
  const auto stopped = start(set, connection, 0, echo.port()).value();
  Client earlier(stopped);
  earlier.send("before");
  EXPECT_EQ(earlier.receive(6), "before");

  // Stopping must make the port refuse connections and be bindable again right away, while the
  // other forward stays listed.
  set.stop(stopped);
  EXPECT_TRUE(refuses_connections(stopped));
  EXPECT_TRUE(rig::port_can_listen(stopped));
  EXPECT_EQ(set.list(), (std::vector<ActiveForward>{{kept, "127.0.0.1", echo.port()}}));

  // The connection accepted before the stop still relays, so a stop only closes the listener and
  // leaves existing relays running.
  earlier.send("after");
  EXPECT_EQ(earlier.receive(5), "after");

  // A port that is not active changes nothing.
  set.stop(stopped);
  EXPECT_EQ(set.list().size(), 1u);
  EXPECT_EQ(echo_through(kept, "still here"), "still here");
}

TEST_F(ForwardTest, BusyPortFailsWithTheListenTextAndChangesNothing) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  ForwardSet set;
  const auto forwarded = start(set, connection, 0, echo.port()).value();
  asio::io_context other;
  tcp::acceptor program(other, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // The first port is busy through this set's own forward, the second through another program.
  // Remote port 22 is never reached because the bind fails first.
  const std::uint16_t busy[] = {forwarded, program.local_endpoint().port()};
  for (const auto port : busy) {
    SCOPED_TRACE(port);
    const auto failed = start(set, connection, port, 22);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), fmt::format("连接错误: 无法监听本地端口 {}: Address already in use", port));
    EXPECT_EQ(set.list(), (std::vector<ActiveForward>{{forwarded, "127.0.0.1", echo.port()}}));
  }
}

TEST_F(ForwardTest, AChannelThatCannotOpenClosesOnlyItsConnection) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  // The second server disables TCP forwarding, so every channel open on it is refused.
  VORPEX_RIG_START(no_forwarding, rig::Sshd::start({.name = "noforward", .extra_config = {"AllowTcpForwarding no"}}));
  struct Case {
    const char* name;
    const rig::Sshd& server;
    std::uint16_t remote_port;
    bool drop_connection;
  };
  const auto closed_port = rig::free_port().value();
  const Case cases[] = {
      {"server forbids forwarding", no_forwarding, echo.port(), false},
      {"nothing listens on the remote port", sshd, closed_port, false},
      {"the connection is gone", sshd, echo.port(), true},
  };
  // Warnings are let through so the failed channel open is written to stderr and can be captured.
  // The empty filter afterwards restores the default.
  log::install(log::Filter::parse("warn"), false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = connect(c.server);
    ForwardSet set;
    const auto port = start(set, connection, 0, c.remote_port).value();
    if (c.drop_connection) connection->close();
    ::testing::internal::CaptureStderr();
    // Two connections in a row show that the listener keeps accepting after a channel fails. Each
    // connection just ends.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Client client(port);
      EXPECT_TRUE(client.ended());
    }
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("打开转发通道失败: "), std::string::npos) << log;
    // The forward stays listed: a failed channel closes only its own client connection.
    EXPECT_EQ(set.list().size(), 1u);
  }
  log::install(log::Filter::parse(""), false);
}

TEST_F(ForwardTest, ClosingTheSetEndsListenersAndRelaysAndLetsGoOfTheConnection) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  auto set = std::make_unique<ForwardSet>();
  const auto first = start(*set, connection, 0, echo.port()).value();
  const auto second = start(*set, connection, 0, echo.port()).value();
  Client running(first);
  running.send("x");
  ASSERT_EQ(running.receive(1), "x");

  // After close, every port is free, the open connection has ended, and eventually no relay
  // remains. A use count of 1 means the set no longer holds the SSH connection.
  set->close();
  for (const auto port : {first, second}) EXPECT_TRUE(rig::port_can_listen(port)) << port;
  EXPECT_TRUE(running.ended());
  EXPECT_TRUE(eventually([&] { return ForwardSetTestSeam::relays_running(*set) == 0 && connection.use_count() == 1; }))
      << connection.use_count();

  // A closed set belongs to a session that has ended: it starts nothing.
  const auto requested = rig::free_port().value();
  // A closed set reports the requested port as started, but it lists nothing and nothing listens
  // there.
  EXPECT_EQ(start(*set, connection, requested, echo.port()).value(), requested);
  EXPECT_TRUE(set->list().empty());
  EXPECT_TRUE(refuses_connections(requested));

  // Destroying a set closes it too.
  set = std::make_unique<ForwardSet>();
  const auto third = start(*set, connection, 0, echo.port()).value();
  set.reset();
  EXPECT_TRUE(rig::port_can_listen(third));
}

// Automatic start and restore read their rules from a real store.
class AutoStartTest : public ForwardTest {
 protected:
  // The last argument decides whether load() returns the rule.
  void save(std::int64_t local_port, std::int64_t remote_port, bool auto_start) {
    ASSERT_TRUE(stored_.save({0, 0, local_port, "127.0.0.1", remote_port, auto_start}));
  }
  Result<AutoStartList> load() { return stored_.load(); }

  test::StoredHost stored_;
};

TEST_F(AutoStartTest, EveryRuleIsTriedAndTheFailuresMakeOnePayload) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  asio::io_context other;
  tcp::acceptor program(other, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::uint16_t busy = program.local_endpoint().port();
  const std::uint16_t free_a = rig::free_port().value();
  const std::uint16_t free_b = rig::free_port().value();
  const std::uint16_t manual = rig::free_port().value();
  save(free_b, echo.port(), true);
  save(busy, 5432, true);
  save(manual, echo.port(), false);
  save(free_a, echo.port(), true);

  const auto list = load();
  ASSERT_TRUE(list) << list.error().display();
  std::vector<ForwardTarget> expected{
      {free_a, "127.0.0.1", echo.port()}, {free_b, "127.0.0.1", echo.port()}, {busy, "127.0.0.1", 5432}};
  // load() returns only the automatic rules, ordered by local port, whatever the save order. The
  // manual rule is left out.
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.local_port < b.local_port; });
  EXPECT_EQ(*list, expected);

  ForwardSet set;
  // The payload exists only when some rule failed. It lists just the failures under the given
  // session id.
  const auto payload = io.run(start_automatic("s-1", set, connection, *list));
  ASSERT_TRUE(payload);
  EXPECT_EQ(json::serialize(*payload),
            fmt::format(R"({{"sessionId":"s-1","failures":[{{"localPort":{},"remoteHost":"127.0.0.1",)"
                        R"("remotePort":5432,"kind":"local","message":"连接错误: 无法监听本地端口 {}: Address already in use"}}]}})",
                        busy, busy));
  // The running forwards follow the loaded order, minus the busy rule.
  std::vector<ActiveForward> running;
  for (const auto& rule : expected) {
    if (rule.local_port != busy) running.push_back({rule.local_port, rule.remote_host, rule.remote_port});
  }
  EXPECT_EQ(set.list(), running);
  EXPECT_EQ(echo_through(free_a, "through a rule"), "through a rule");

  // Without failures there is no event; a closed set takes nothing more.
  ForwardSet quiet;
  // With no failure the result is empty. On a closed set it is empty too, and nothing starts.
  EXPECT_FALSE(io.run(start_automatic("s-2", quiet, connection, {{0, "127.0.0.1", echo.port()}})));
  quiet.close();
  EXPECT_FALSE(io.run(start_automatic("s-2", quiet, connection, {{0, "127.0.0.1", echo.port()}})));
  EXPECT_TRUE(quiet.list().empty());
}

TEST_F(AutoStartTest, AStoredValueThatIsNotAPortIsADatabaseError) {
  // 70000 does not fit a 16-bit port. Loading reports this as a database error rather than cutting
  // the value down.
  ASSERT_TRUE(stored_.exec(fmt::format(
      "INSERT INTO forwards (host_id, local_port, remote_host, remote_port, auto_start) VALUES ({}, 70000, 'x', 1, 1)",
      stored_.host())));
  const auto list = load();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind, AppError::Kind::database);
}

TEST_F(AutoStartTest, AfterAReconnectionOnlyTheAutoStartListRunsOnTheNewConnection) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto old_connection = connect(sshd);
  const std::uint16_t automatic = rig::free_port().value();
  save(automatic, echo.port(), true);
  asio::io_context other;
  tcp::acceptor program(other, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::uint16_t busy = program.local_endpoint().port();
  save(busy, echo.port(), true);
  const auto list = load().value();

  ForwardSet set;
  // True because the busy rule fails, which produces a payload.
  EXPECT_TRUE(io.run(start_automatic("s-1", set, old_connection, list)));
  const auto by_hand = start(set, old_connection, 0, echo.port()).value();

  old_connection->close();
  auto new_connection = connect(sshd);
  // stop_all frees the old ports first so the automatic port can be bound again on the new
  // connection.
  set.stop_all();
  // Restoring starts only the loaded rules. The busy one fails again without a payload, and the
  // forward started by hand is not brought back.
  io.run(restore_forwards(set, new_connection, list));

  EXPECT_EQ(set.list(), (std::vector<ActiveForward>{{automatic, "127.0.0.1", echo.port()}}));
  EXPECT_EQ(echo_through(automatic, "on the new connection"), "on the new connection");
  EXPECT_TRUE(refuses_connections(by_hand));
}

}  // namespace
}  // namespace vorpex::forward
