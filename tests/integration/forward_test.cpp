// Local and dynamic forwards through the rig's real sshd: traffic both ways on many
// connections, stopping and closing that free the ports at once, a busy port, refused
// channels, SOCKS clients (curl, and raw requests the server must refuse), the automatic
// start with its event payload and the restore after a reconnection.
#include <fmt/format.h>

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
#include "ssh_support.hpp"
#include "store/forward_rules.hpp"
#include "store/hosts.hpp"
#include "unit/store/host_store_fixture.hpp"

namespace vorpex::forward {

struct ForwardSetTestSeam {
  static std::size_t relays_running(const ForwardSet& set) { return set.relays_running(); }
};

}  // namespace vorpex::forward

namespace vorpex::forward {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using ssh::test::IoThread;

// The far end of the forwards: a TCP echo server on 127.0.0.1 that answers end of file
// with its own. It runs on its own thread, apart from the SSH engine's.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_.executor(), serve(), asio::detached);
  }
  // Closes on the server's own thread and waits: a close still queued when the acceptor
  // is destroyed would act on a freed descriptor.
  ~EchoServer() { io_.run(close_acceptor()); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> close_acceptor() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    co_return;
  }
  asio::awaitable<void> serve() {
    for (;;) {
      boost::system::error_code ec;
      auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), echo(std::move(socket)), asio::detached);
    }
  }
  static asio::awaitable<void> echo(tcp::socket socket) {
    std::array<char, 65536> buffer;
    boost::system::error_code ec;
    for (;;) {
      const auto n = co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  IoThread io_;
  tcp::acceptor acceptor_;
};

// A blocking client of a forward's local port; every read gives up after 20 s so that a
// relay that hangs fails the test instead of stalling it.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    timeval limit{20, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void send(const std::string& data) { asio::write(socket_, asio::buffer(data)); }
  void finish_sending() { socket_.shutdown(tcp::socket::shutdown_send); }
  // Up to `n` bytes, fewer only when the stream ended (or the read timed out).
  std::string receive(std::size_t n) {
    std::string out(n, '\0');
    boost::system::error_code ec;
    out.resize(asio::read(socket_, asio::buffer(out), ec));
    return out;
  }
  // Whether the other side ended the stream (end of file or reset) with nothing more.
  bool ended() {
    char byte;
    boost::system::error_code ec;
    const auto n = socket_.read_some(asio::buffer(&byte, 1), ec);
    return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

std::string pattern(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<char>(seed >> 24);
  }
  return out;
}

// Sends `data` from another thread while reading the echo here, so that neither side of
// a large exchange waits for the other; then ends the exchange cleanly.
std::string echo_through(std::uint16_t port, const std::string& data) {
  Client client(port);
  std::thread sender([&] {
    client.send(data);
    client.finish_sending();
  });
  auto echoed = client.receive(data.size());
  sender.join();
  if (!client.ended()) ADD_FAILURE() << "the relay did not pass the end of the stream on";
  return echoed;
}

bool refuses_connections(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  return ec == asio::error::connection_refused;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class ForwardTest : public rig::RigTest {
 protected:
  std::shared_ptr<ssh::Connection> connect(const rig::Sshd& sshd) {
    auto established = io.connect(ssh::test::params_for(sshd));
    EXPECT_TRUE(established) << established.error().display();
    return established ? established->connection : nullptr;
  }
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
  EXPECT_EQ(set.list(), (std::vector<ActiveForward>{{*port, "127.0.0.1", echo.port()}}));
  EXPECT_EQ(json::serialize(json::value_from(set.list())),
            fmt::format(R"([{{"localPort":{},"remoteHost":"127.0.0.1","remotePort":{},"kind":"local"}}])", *port,
                        echo.port()));

  // Sizes around the relay buffer, many connections at once, then one large transfer.
  std::vector<std::thread> clients;
  std::atomic<int> intact = 0;
  const std::size_t sizes[] = {1, kRelayBufferBytes - 1, kRelayBufferBytes, kRelayBufferBytes + 1, 3 << 20};
  for (std::uint32_t i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      const auto data = pattern(sizes[i % std::size(sizes)], i);
      if (echo_through(*port, data) == data) ++intact;
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(intact, 8);

  const auto large = pattern(64 << 20, 99);
  EXPECT_TRUE(echo_through(*port, large) == large);

  // A connection that ended leaves no relay behind.
  EXPECT_TRUE(eventually([&] { return ForwardSetTestSeam::relays_running(set) == 0; }));
}

TEST_F(ForwardTest, StoppingFreesThePortAtOnceWhileEarlierConnectionsGoOn) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  ForwardSet set;
  const auto kept = start(set, connection, 0, echo.port()).value();
  const auto stopped = start(set, connection, 0, echo.port()).value();
  Client earlier(stopped);
  earlier.send("before");
  EXPECT_EQ(earlier.receive(6), "before");

  set.stop(stopped);
  EXPECT_TRUE(refuses_connections(stopped));
  EXPECT_TRUE(rig::port_can_listen(stopped));
  EXPECT_EQ(set.list(), (std::vector<ActiveForward>{{kept, "127.0.0.1", echo.port()}}));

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
  log::install(log::Filter::parse("warn"), false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = connect(c.server);
    ForwardSet set;
    const auto port = start(set, connection, 0, c.remote_port).value();
    if (c.drop_connection) connection->close();
    ::testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 2; ++attempt) {
      Client client(port);
      EXPECT_TRUE(client.ended());
    }
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("打开转发通道失败: "), std::string::npos) << log;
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

  set->close();
  for (const auto port : {first, second}) EXPECT_TRUE(rig::port_can_listen(port)) << port;
  EXPECT_TRUE(running.ended());
  EXPECT_TRUE(eventually([&] { return ForwardSetTestSeam::relays_running(*set) == 0 && connection.use_count() == 1; }))
      << connection.use_count();

  // A closed set belongs to a session that has ended: it starts nothing.
  const auto requested = rig::free_port().value();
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
  AutoStartTest()
      : dir_(testing::make_temp_dir()),
        db_(testing::open_migrated(dir_ / "vorpex.db"), "数据库锁被占用"),
        key_(store::DataKey(crypto::random_bytes(crypto::kKeySize)), "保险库锁被占用"),
        vault_(db_, key_) {
    store::HostInput in;
    in.alias = "web";
    in.address = "127.0.0.1";
    in.auth_type = "agent";
    host_ = store::save_host(db_, vault_, in, std::nullopt).value();
  }
  ~AutoStartTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void save(std::int64_t local_port, std::int64_t remote_port, bool auto_start) {
    auto db = db_.lock().value();
    ASSERT_TRUE(store::save_forward(*db, host_, {0, 0, local_port, "127.0.0.1", remote_port, auto_start}));
  }
  Result<AutoStartList> load() {
    auto db = db_.lock().value();
    return load_auto_start(*db, host_);
  }

  std::filesystem::path dir_;
  Locked<store::Database> db_;
  Locked<store::DataKey> key_;
  store::Vault vault_;
  std::int64_t host_ = 0;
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
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.local_port < b.local_port; });
  EXPECT_EQ(*list, expected);

  ForwardSet set;
  const auto payload = io.run(start_automatic("s-1", set, connection, *list));
  ASSERT_TRUE(payload);
  EXPECT_EQ(json::serialize(*payload),
            fmt::format(R"({{"sessionId":"s-1","failures":[{{"localPort":{},"remoteHost":"127.0.0.1",)"
                        R"("remotePort":5432,"kind":"local","message":"连接错误: 无法监听本地端口 {}: Address already in use"}}]}})",
                        busy, busy));
  std::vector<ActiveForward> running;
  for (const auto& rule : expected) {
    if (rule.local_port != busy) running.push_back({rule.local_port, rule.remote_host, rule.remote_port});
  }
  EXPECT_EQ(set.list(), running);
  EXPECT_EQ(echo_through(free_a, "through a rule"), "through a rule");

  // Without failures there is no event; a closed set takes nothing more.
  ForwardSet quiet;
  EXPECT_FALSE(io.run(start_automatic("s-2", quiet, connection, {{0, "127.0.0.1", echo.port()}})));
  quiet.close();
  EXPECT_FALSE(io.run(start_automatic("s-2", quiet, connection, {{0, "127.0.0.1", echo.port()}})));
  EXPECT_TRUE(quiet.list().empty());
}

TEST_F(AutoStartTest, AStoredValueThatIsNotAPortIsADatabaseError) {
  {
    auto db = db_.lock().value();
    ASSERT_TRUE(db->exec(fmt::format(
        "INSERT INTO forwards (host_id, local_port, remote_host, remote_port, auto_start) VALUES ({}, 70000, 'x', 1, 1)",
        host_)));
  }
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
  EXPECT_TRUE(io.run(start_automatic("s-1", set, old_connection, list)));
  const auto by_hand = start(set, old_connection, 0, echo.port()).value();

  old_connection->close();
  auto new_connection = connect(sshd);
  set.stop_all();
  io.run(restore_forwards(set, new_connection, list));

  EXPECT_EQ(set.list(), (std::vector<ActiveForward>{{automatic, "127.0.0.1", echo.port()}}));
  EXPECT_EQ(echo_through(automatic, "on the new connection"), "on the new connection");
  EXPECT_TRUE(refuses_connections(by_hand));
}

}  // namespace
}  // namespace vorpex::forward
