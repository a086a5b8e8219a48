// The forward commands as the interface calls them, on a session connected to the rig's
// sshd through the session registry: the automatic start's event at connect, start, list
// and stop with real traffic, ports freed at stop and at disconnect, unknown sessions and
// bad port arguments.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "command_support.hpp"
#include "store/forward_rules.hpp"

namespace vorpex::app::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The first bytes that come out of a forward to the rig's sshd: its version line.
std::string banner_through(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  // Eight bytes is the length of "SSH-2.0-". The read fills the whole buffer unless the stream
  // ends or fails first, and the resize keeps only what arrived, so a forward that closes early
  // gives a shorter string instead of trailing zeros.
  std::string out(8, '\0');
  boost::system::error_code ec;
  out.resize(asio::read(socket, asio::buffer(out), ec));
  return out;
}

class ForwardCommandsTest : public CommandTest {
 protected:
  // The sixth field marks the rule for the automatic start. Rules must be saved before connect,
  // because the automatic start reads them when the session connects.
  void add_rule(std::int64_t host_id, std::uint16_t local_port, std::uint16_t remote_port) {
    auto db = state_->db.lock().value();
    EXPECT_TRUE(store::save_forward(*db, host_id, {0, 0, local_port, "127.0.0.1", remote_port, true}));
  }
};

TEST_F(ForwardCommandsTest, ALiveSessionStartsListsAndStopsItsForwards) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  const auto host_id = add_host(sshd);
  asio::io_context other;
  // An acceptor on port 0 in an io_context that never runs still holds its port, so a rule on that
  // port fails at binding with "Address already in use".
  tcp::acceptor program(other, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::uint16_t busy = program.local_endpoint().port();
  const std::uint16_t automatic = rig::free_port().value();
  const std::uint16_t by_hand = rig::free_port().value();
  // The busy rule's remote end 5432 is never contacted, because the start fails at the local bind
  // first.
  add_rule(host_id, busy, 5432);
  add_rule(host_id, automatic, sshd.port);

  // Connecting runs the automatic start, and this yields exactly one event. It lists only the busy
  // rule. The rule that started is not reported.
  connect(host_id, "tab-1");
  EXPECT_EQ(events(), std::vector<std::string>{fmt::format(
                          R"(forward://auto-start-failed {{"sessionId":"tab-1","failures":[{{"localPort":{},)"
                          R"("remoteHost":"127.0.0.1","remotePort":5432,"kind":"local",)"
                          R"("message":"连接错误: 无法监听本地端口 {}: Address already in use"}}]}})",
                          busy, busy)});
  // No "kind" is given, yet the list shows "local", so the start treats a missing kind as local.
  const auto start_args = fmt::format(R"({{"sessionId":"tab-1","localPort":{},"remoteHost":"127.0.0.1","remotePort":{}}})",
                                      by_hand, sshd.port);
  // A successful start or stop answers with the JSON "null".
  EXPECT_EQ(call_json("forward_start", start_args), "null");
  // The list keeps the order of starting: the automatic forward comes first, then the one started
  // by hand.
  EXPECT_EQ(call_json("forward_list", R"({"sessionId":"tab-1"})"),
            fmt::format(R"([{{"localPort":{},"remoteHost":"127.0.0.1","remotePort":{},"kind":"local"}},)"
                        R"({{"localPort":{},"remoteHost":"127.0.0.1","remotePort":{},"kind":"local"}}])",
                        automatic, sshd.port, by_hand, sshd.port));
  // Reading the sshd version line through each port proves that traffic actually crosses the
  // forward.
  EXPECT_EQ(banner_through(automatic), "SSH-2.0-");
  EXPECT_EQ(banner_through(by_hand), "SSH-2.0-");

  // No duplicate check: the second start fails at binding.
  EXPECT_EQ(call_json("forward_start", start_args),
            fmt::format("error: 连接错误: 无法监听本地端口 {}: Address already in use", by_hand));

  // A stop frees the local port at once, so another listener can bind it right after.
  EXPECT_EQ(call_json("forward_stop", fmt::format(R"({{"sessionId":"tab-1","localPort":{}}})", by_hand)), "null");
  EXPECT_TRUE(rig::port_can_listen(by_hand));
  EXPECT_EQ(call_json("forward_list", R"({"sessionId":"tab-1"})"),
            fmt::format(R"([{{"localPort":{},"remoteHost":"127.0.0.1","remotePort":{},"kind":"local"}}])", automatic,
                        sshd.port));

  // A dynamic forward ignores the remote end it is given; an unknown kind starts nothing.
  const auto socks = rig::free_port().value();
  // A dynamic forward is later listed with an empty remoteHost and remotePort 0, whatever it was
  // given.
  EXPECT_EQ(call_json("forward_start", fmt::format(R"({{"sessionId":"tab-1","localPort":{},"remoteHost":"x",)"
                                                   R"("remotePort":1,"kind":"dynamic"}})", socks)),
            "null");
  // The "reverse" kind is rejected as an argument error before any bind, which is why by_hand is
  // still free afterwards.
  EXPECT_EQ(call_json("forward_start", fmt::format(R"({{"sessionId":"tab-1","localPort":{},"remoteHost":"x",)"
                                                   R"("remotePort":1,"kind":"reverse"}})", by_hand)),
            "error: 参数错误: 转发类型无效");
  EXPECT_EQ(call_json("forward_list", R"({"sessionId":"tab-1"})"),
            fmt::format(R"([{{"localPort":{},"remoteHost":"127.0.0.1","remotePort":{},"kind":"local"}},)"
                        R"({{"localPort":{},"remoteHost":"","remotePort":0,"kind":"dynamic"}}])",
                        automatic, sshd.port, socks));
  EXPECT_TRUE(rig::port_can_listen(by_hand));

  // A remote forward: the server listens and relays to the sshd itself here. It is named by
  // its kind and the server's port; a stop by its local port alone leaves it running.
  const auto server_side = rig::free_port().value();
  // For a remote forward, localPort names the target on this side (the sshd) and remotePort the
  // port the server listens on. Connecting to server_side on loopback therefore reaches the sshd.
  EXPECT_EQ(call_json("forward_start", fmt::format(R"({{"sessionId":"tab-1","localPort":{},"remoteHost":"",)"
                                                   R"("remotePort":{},"kind":"remote"}})", sshd.port, server_side)),
            "null");
  EXPECT_EQ(banner_through(server_side), "SSH-2.0-");
  // A stop without a kind looks for a local forward on sshd.port, finds none, and still answers
  // "null". The remote forward stays in the list.
  EXPECT_EQ(call_json("forward_stop", fmt::format(R"({{"sessionId":"tab-1","localPort":{}}})", sshd.port)), "null");
  EXPECT_EQ(call_json("forward_list", R"({"sessionId":"tab-1"})"),
            fmt::format(R"([{{"localPort":{},"remoteHost":"127.0.0.1","remotePort":{},"kind":"local"}},)"
                        R"({{"localPort":{},"remoteHost":"","remotePort":0,"kind":"dynamic"}},)"
                        R"({{"localPort":{},"remoteHost":"","remotePort":{},"kind":"remote"}}])",
                        automatic, sshd.port, socks, sshd.port, server_side));
  // A remote stop without remotePort is refused with the out-of-range error, not treated as "any
  // port".
  EXPECT_EQ(call_json("forward_stop", fmt::format(R"({{"sessionId":"tab-1","localPort":{},"kind":"remote"}})", sshd.port)),
            "error: 参数错误: 远端端口超出范围");
  EXPECT_EQ(call_json("forward_stop", fmt::format(R"({{"sessionId":"tab-1","localPort":{},"kind":"remote",)"
                                                  R"("remotePort":{}}})", sshd.port, server_side)),
            "null");
  // Only the stop that names the kind and the server's port ends the remote listener and frees
  // server_side.
  EXPECT_TRUE(rig::port_can_listen(server_side));
  EXPECT_EQ(call_json("forward_list", R"({"sessionId":"tab-1"})"),
            fmt::format(R"([{{"localPort":{},"remoteHost":"127.0.0.1","remotePort":{},"kind":"local"}},)"
                        R"({{"localPort":{},"remoteHost":"","remotePort":0,"kind":"dynamic"}}])",
                        automatic, sshd.port, socks));

  // Disconnecting frees the automatic and the dynamic forward's ports too.
  state_->sessions->disconnect("tab-1");
  EXPECT_TRUE(rig::port_can_listen(automatic));
  EXPECT_TRUE(rig::port_can_listen(socks));
  EXPECT_EQ(call_json("forward_list", R"({"sessionId":"tab-1"})"), "error: 未找到: 会话 tab-1 不存在");
}

// An unknown session is an error for start and list. A stop on it just answers "null".
TEST_F(ForwardCommandsTest, UnknownSessionsAndBadPorts) {
  EXPECT_EQ(call_json("forward_start", R"({"sessionId":"nope","localPort":8080,"remoteHost":"db","remotePort":5432})"),
            "error: 未找到: 会话 nope 不存在");
  EXPECT_EQ(call_json("forward_list", R"({"sessionId":"nope"})"), "error: 未找到: 会话 nope 不存在");
  EXPECT_EQ(call_json("forward_stop", R"({"sessionId":"nope","localPort":8080})"), "null");

  // Each value is out of the 16-bit range, negative, a string or a fraction. All fail in argument
  // decoding, before the session lookup, since "nope" would otherwise give the not-found error.
  for (const char* port : {"65536", "-1", "\"80\"", "8.5"}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(call_json("forward_stop", fmt::format(R"({{"sessionId":"nope","localPort":{}}})", port)),
              "error: invalid args `localPort` for command `forward_stop`: expected unsigned 16-bit integer");
  }
  // remotePort is required while kind is optional, so its absence fails decoding with "missing
  // required key".
  EXPECT_EQ(call_json("forward_start", R"({"sessionId":"nope","localPort":1,"remoteHost":"db"})"),
            "error: invalid args `remotePort` for command `forward_start`: missing required key");
}

}  // namespace
}  // namespace vorpex::app::test
