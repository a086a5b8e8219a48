// Remote forwards through the rig's real sshd (it runs on this machine, so its side of a
// forward is reachable on 127.0.0.1): traffic both ways, the refusals, stopping that frees
// the server's port, and a stored rule started after a connect and restored on a new
// connection. The keepalive runs ten times as often, so its requests interleave with the
// forward's requests throughout.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/json/serialize.hpp>

#include "core/crypto.hpp"
#include "forward/auto_start.hpp"
#include "forward/forward_set.hpp"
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
using test::EchoServer;
using test::echo_through;
using test::pattern;

// The keepalive's interval becomes 1.5 s.
const bool kTimeScaled = [] { return ::setenv("VORPEX_TIME_SCALE", "10", 1) == 0; }();

// A program of the server's holding a port: on both loopback addresses, since sshd binds
// "localhost" on each it has and succeeds when one of them is free.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port) {
    for (const auto& address : {asio::ip::address(asio::ip::address_v4::loopback()),
                                asio::ip::address(asio::ip::address_v6::loopback())}) {
      tcp::acceptor acceptor(io_);
      boost::system::error_code ec;
      acceptor.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
      if (!ec) acceptor.bind(tcp::endpoint(address, port), ec);
      if (!ec) acceptor.listen(8, ec);
      if (!ec) acceptors_.push_back(std::move(acceptor));
    }
  }
  bool held() const { return !acceptors_.empty(); }

 private:
  asio::io_context io_;
  std::vector<tcp::acceptor> acceptors_;
};

// Whether anything accepts connections on 127.0.0.1:port.
bool listening(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  return !ec;
}

class RemoteForwardTest : public rig::RigTest {
 protected:
  std::shared_ptr<ssh::Connection> connect(const rig::Sshd& sshd) {
    auto established = io.connect(ssh::test::params_for(sshd));
    EXPECT_TRUE(established) << established.error().display();
    return established ? established->connection : nullptr;
  }
  Result<std::uint16_t> start_remote(ForwardSet& set, const std::shared_ptr<ssh::Connection>& connection,
                                     std::uint16_t remote_port, std::string bind_host = "") {
    return io.run(set.start(connection, echo.port(), std::move(bind_host), remote_port, ForwardKind::remote));
  }
  ActiveForward active(std::uint16_t remote_port) const { return {echo.port(), "", remote_port, ForwardKind::remote}; }

  IoThread io;
  EchoServer echo;
  ForwardSet set;
};

TEST_F(RemoteForwardTest, DataFlowsBothWaysThroughTheServersPort) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  ASSERT_TRUE(connection);
  // Long enough for a keepalive to have gone out: its answer still waits in libssh.
  std::this_thread::sleep_for(2s);
  const auto remote_port = rig::free_port().value();
  auto started = start_remote(set, connection, remote_port);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(*started, remote_port);
  EXPECT_EQ(set.list(), std::vector<ActiveForward>{active(remote_port)});
  EXPECT_EQ(json::serialize(json::value_from(set.list())),
            fmt::format(R"([{{"localPort":{},"remoteHost":"","remotePort":{},"kind":"remote"}}])", echo.port(),
                        remote_port));

  const std::size_t sizes[] = {1, 4096, 300 * 1024};
  for (std::uint32_t i = 0; i < 6; ++i) {
    const auto data = pattern(sizes[i % std::size(sizes)], i);
    EXPECT_TRUE(echo_through(remote_port, data) == data) << "exchange " << i;
  }
  const auto large = pattern(16 << 20, 7);
  EXPECT_TRUE(echo_through(remote_port, large) == large);
}

TEST_F(RemoteForwardTest, RefusalsSayTheServerGaveNoReasonAndChangeNothing) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  VORPEX_RIG_START(local_only, rig::Sshd::start({.name = "localonly", .extra_config = {"AllowTcpForwarding local"}}));
  auto connection = connect(sshd);
  auto forbidden = connect(local_only);
  ASSERT_TRUE(connection && forbidden);
  const auto taken = rig::free_port().value();
  HeldPort held(taken);
  ASSERT_TRUE(held.held());
  const auto mine = rig::free_port().value();
  ASSERT_TRUE(start_remote(set, connection, mine));

  struct Case {
    const char* name;
    std::shared_ptr<ssh::Connection> connection;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"another program holds the port", connection, taken},
      {"this connection forwards the port already", connection, mine},
      {"the server allows only local forwards", forbidden, rig::free_port().value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = start_remote(set, c.connection, c.port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AppError::Kind::connection);
    EXPECT_EQ(refused.error().detail,
              fmt::format("服务器拒绝在端口 {} 上监听远程转发（SSH 协议的拒绝答复不带原因：常见的是服务器上该端口已被占用，"
                          "或服务器不允许远程转发）",
                          c.port));
    EXPECT_EQ(set.list(), std::vector<ActiveForward>{active(mine)});
  }
  // The refusals left the first forward working and the connection free for more.
  EXPECT_EQ(echo_through(mine, "still forwarded"), "still forwarded");
  const auto another = rig::free_port().value();
  ASSERT_TRUE(start_remote(set, connection, another));
  EXPECT_EQ(echo_through(another, "and another"), "and another");
}

TEST_F(RemoteForwardTest, StoppingFreesTheServersPortAndLeavesTheOthers) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  ASSERT_TRUE(connection);
  const auto stopped = rig::free_port().value();
  const auto kept = rig::free_port().value();
  ASSERT_TRUE(start_remote(set, connection, stopped));
  ASSERT_TRUE(start_remote(set, connection, kept));
  auto local = io.run(set.start(connection, 0, "127.0.0.1", echo.port()));
  ASSERT_TRUE(local);

  // Stopping the local forward on the echo port's number leaves the remote ones, whose
  // local port that is.
  set.stop(echo.port());
  EXPECT_EQ(set.list().size(), 3u);

  EXPECT_TRUE(io.run(set.stop_remote(stopped)));
  EXPECT_FALSE(listening(stopped));
  EXPECT_TRUE(HeldPort(stopped).held());
  EXPECT_EQ(set.list(), (std::vector<ActiveForward>{active(kept), {*local, "127.0.0.1", echo.port(), ForwardKind::local}}));
  EXPECT_EQ(echo_through(kept, "kept"), "kept");
  // A port that is not forwarded is no error.
  EXPECT_TRUE(io.run(set.stop_remote(stopped)));

  ASSERT_TRUE(start_remote(set, connection, stopped));
  EXPECT_EQ(echo_through(stopped, "again"), "again");
}

TEST_F(RemoteForwardTest, AStoredRuleStartsAfterConnectAndIsRestoredOnTheNewConnection) {
  test::StoredHost stored;
  const auto remote_port = rig::free_port().value();
  ASSERT_TRUE(stored.save({0, 0, echo.port(), "", remote_port, true, "remote"}));
  const auto list = stored.load().value();
  EXPECT_EQ(list, (AutoStartList{{echo.port(), "", remote_port, ForwardKind::remote}}));

  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto first = connect(sshd);
  ASSERT_TRUE(first);
  EXPECT_FALSE(io.run(start_automatic("s-1", set, first, list)));
  EXPECT_EQ(echo_through(remote_port, "after connect"), "after connect");

  // What the supervisor does after a lost link: the old forwards go, a new connection
  // comes and the list starts again on it.
  first->close();
  set.stop_all();
  first.reset();
  EXPECT_TRUE(test::eventually([&] { return !listening(remote_port); }));
  auto second = connect(sshd);
  ASSERT_TRUE(second);
  io.run(restore_forwards(set, second, list));
  EXPECT_EQ(set.list(), std::vector<ActiveForward>{active(remote_port)});
  EXPECT_EQ(echo_through(remote_port, "on the new connection"), "on the new connection");
}

}  // namespace
}  // namespace vorpex::forward
