// Dynamic forwards (a SOCKS server on 127.0.0.1) through the rig's real sshd: curl in each
// SOCKS form fetching from a local HTTP server, a client that does not wait for the
// answer, the refusals with their protocol's reply codes, a handshake cut off by closing
// the set, and a stored rule started automatically.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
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
using Bytes = std::vector<std::uint8_t>;

// The far end: an HTTP server that answers every request with `body` and closes.
class HttpServer {
 public:
  // Each accepted socket is handed to answer with a by-value copy of body_, so every connection's
  // coroutine keeps its own text in its frame.
  explicit HttpServer(std::string body)
      : body_(std::move(body)), server_([this](tcp::socket socket) { return answer(std::move(socket), body_); }) {}
  std::uint16_t port() const { return server_.port(); }

 private:
  // Reads up to the blank line that ends the request headers and ignores the request itself. On a
  // read error it returns with no reply. Otherwise it sends an HTTP/1.0 reply with a
  // Content-Length.
  static asio::awaitable<void> answer(tcp::socket socket, std::string body) {
    boost::system::error_code ec;
    std::string request;
    co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const auto reply = fmt::format("HTTP/1.0 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
    co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
    // Half-closing the send side tells the reader the page is complete, whether it reads by length
    // or to end of stream.
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  // body_ must stay declared before server_: members are built in declaration order, and the
  // server's handler copies body_.
  std::string body_;
  test::LoopbackServer server_;
};

// The forward tests' client, speaking SOCKS's bytes.
class RawClient : public test::Client {
 public:
  using Client::Client;
  using Client::send;
  // The byte overload converts to text for the base class; the using-declaration above keeps the
  // string overload callable as well.
  void send(const Bytes& data) { Client::send(std::string(data.begin(), data.end())); }
  Bytes receive(std::size_t n) {
    const auto text = Client::receive(n);
    return Bytes(text.begin(), text.end());
  }
};

// Two-byte big-endian port, as SOCKS carries it. For example, 8080 (0x1F90) becomes {0x1F, 0x90}
// and 21 becomes {0, 21}.
Bytes port_bytes(std::uint16_t port) { return {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)}; }

// Joins the parts in the order given; an empty list gives an empty vector.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// SOCKS5 greeting: version 5, one method offered, method 0 (no authentication).
const Bytes kNoAuthGreeting = {5, 1, 0};
// The server's answer choosing method 0. A later request is only valid after this.
const Bytes kNoAuthChosen = {5, 0};

std::string page_body() {
  std::string body;
  // Appends numbered lines until the text reaches at least 1 MiB (1 << 20 = 1048576 bytes). The
  // page is then far larger than one read, so a truncated relay fails the equality checks.
  for (int i = 0; body.size() < (1u << 20); ++i) body += fmt::format("line {} of the page behind the SOCKS forward\n", i);
  return body;
}

// Polls every 10 ms. The condition is tested before the deadline, so a condition that turns true
// on the last poll still counts. It returns false only once the limit has passed.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class DynamicForwardTest : public rig::RigTest {
 protected:
  // Records a failure and returns nullptr when the connection cannot be made, so callers assert on
  // the pointer.
  std::shared_ptr<ssh::Connection> connect(const rig::Sshd& sshd) {
    auto established = io.connect(ssh::test::params_for(sshd));
    EXPECT_TRUE(established) << established.error().display();
    return established ? established->connection : nullptr;
  }
  // The remote host and port given here are not kept: the first test expects the dynamic entry to
  // list "" and 0. On failure it records the error and returns port 0.
  std::uint16_t start_dynamic(ForwardSet& set, const std::shared_ptr<ssh::Connection>& connection) {
    auto port = io.run(set.start(connection, 0, "ignored", 9, ForwardKind::dynamic));
    EXPECT_TRUE(port) << port.error().display();
    return port.value_or(0);
  }
  rig::CommandResult curl(std::string_view proxy_flag, std::uint16_t socks_port, std::string_view host) {
    return rig::run_command({"/usr/bin/curl", "-s", "--max-time", "20", std::string(proxy_flag),
                             fmt::format("127.0.0.1:{}", socks_port), fmt::format("http://{}:{}/", host, http.port())})
        .value();
  }

  // Declaration order matters: body is built before http, which serves it as its reply.
  IoThread io;
  const std::string body = page_body();
  HttpServer http{body};
};

TEST_F(DynamicForwardTest, CurlFetchesThePageInEverySocksForm) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  ASSERT_TRUE(connection);
  ForwardSet set;
  const auto port = start_dynamic(set, connection);
  // The listed entry and its JSON form both show an empty remote host and port 0. The JSON keys
  // are camelCase and the kind is "dynamic".
  EXPECT_EQ(set.list(), (std::vector<ActiveForward>{{port, "", 0, ForwardKind::dynamic}}));
  EXPECT_EQ(json::serialize(json::value_from(set.list())),
            fmt::format(R"([{{"localPort":{},"remoteHost":"","remotePort":0,"kind":"dynamic"}}])", port));

  struct Case {
    const char* flag;
    const char* host;  // a name is resolved by the SSH server in the -hostname and 4a forms
  };
  // Each SOCKS version is tried once with a host name and once with a literal IPv4 address.
  const Case cases[] = {{"--socks5-hostname", "localhost"},
                        {"--socks5", "127.0.0.1"},
                        {"--socks4a", "localhost"},
                        {"--socks4", "127.0.0.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const auto fetched = curl(c.flag, port, c.host);
    EXPECT_EQ(fetched.exit_code, 0) << fetched.output.substr(0, 300);
    // Compared with == rather than EXPECT_EQ so that a failure prints only the size, not a
    // megabyte of text.
    EXPECT_TRUE(fetched.output == body) << fetched.output.size() << " bytes";
  }
  // Relays wind down after curl disconnects, so their count is polled until it reaches zero.
  EXPECT_TRUE(eventually([&] { return ForwardSetTestSeam::relays_running(set) == 0; }));
}

TEST_F(DynamicForwardTest, AClientThatSendsEverythingAtOnceStillGetsItsPage) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  ForwardSet set;
  const auto port = start_dynamic(set, connection);
  RawClient client(port);
  const std::string get = "GET / HTTP/1.0\r\n\r\n";
  client.send(cat({kNoAuthGreeting, {5, 1, 0, 1, 127, 0, 0, 1}, port_bytes(http.port()), Bytes(get.begin(), get.end())}));
  EXPECT_EQ(client.receive(2), kNoAuthChosen);
  // Success reply: version 5, code 0, reserved 0, address type 1, then an all-zero address and
  // port.
  EXPECT_EQ(client.receive(10), (Bytes{5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  const auto answer = client.receive_all();
  // Checked with ends_with because the answer starts with the HTTP status line and headers.
  EXPECT_TRUE(answer.ends_with(body)) << answer.substr(0, 200);
}

TEST_F(DynamicForwardTest, RefusalsCarryTheProtocolsReplyCodes) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  // A second sshd with TCP forwarding disabled, so a CONNECT through it is refused by the SSH
  // server instead of the SOCKS layer.
  VORPEX_RIG_START(no_forwarding, rig::Sshd::start({.name = "noforward", .extra_config = {"AllowTcpForwarding no"}}));
  // A free port with nothing bound to it, so a CONNECT there fails.
  const auto closed_port = rig::free_port().value();
  const Bytes ipv4_local = {1, 127, 0, 0, 1};
  struct Case {
    const char* name;
    bool forwarding_allowed;
    Bytes greeting;  // empty for SOCKS4
    Bytes greeting_reply;
    Bytes request;
    Bytes reply;
  };
  // SOCKS5 reply code 7 is "command not supported" (BIND is 2, UDP ASSOCIATE is 3), 8 is "address
  // type not supported" (type 9 here) and 1 is general failure. Method 0xFF means no acceptable
  // method, so no request follows. SOCKS4 requests are version 4, command, port, address, then an
  // empty user id ended by 0, and 0x5B is its rejection. Bytes that are not SOCKS get no reply.
  const Case cases[] = {
      {"SOCKS5 BIND", true, kNoAuthGreeting, kNoAuthChosen, cat({{5, 2, 0}, ipv4_local, port_bytes(21)}),
       {5, 7, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"SOCKS5 UDP ASSOCIATE", true, kNoAuthGreeting, kNoAuthChosen, cat({{5, 3, 0}, ipv4_local, port_bytes(0)}),
       {5, 7, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"SOCKS5 unknown address type", true, kNoAuthGreeting, kNoAuthChosen, {5, 1, 0, 9, 1, 2}, {5, 8, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"SOCKS5 nothing listens there", true, kNoAuthGreeting, kNoAuthChosen,
       cat({{5, 1, 0}, ipv4_local, port_bytes(closed_port)}), {5, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"SOCKS5 server forbids forwarding", false, kNoAuthGreeting, kNoAuthChosen,
       cat({{5, 1, 0}, ipv4_local, port_bytes(http.port())}), {5, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"SOCKS5 only a password offered", true, {5, 1, 2}, {5, 0xFF}, {}, {}},
      {"SOCKS4 BIND", true, {}, {}, cat({{4, 2}, port_bytes(21), {127, 0, 0, 1, 0}}), {0, 0x5B, 0, 0, 0, 0, 0, 0}},
      {"SOCKS4 nothing listens there", true, {}, {}, cat({{4, 1}, port_bytes(closed_port), {127, 0, 0, 1, 0}}),
       {0, 0x5B, 0, 0, 0, 0, 0, 0}},
      {"not SOCKS at all", true, {}, {}, {'G', 'E', 'T', ' ', '/'}, {}},
  };
  // One set holds two listeners, one per SSH connection, so a refusal from either server can be
  // reached.
  auto allowed = connect(sshd);
  auto forbidden = connect(no_forwarding);
  ForwardSet set;
  const auto open_port = start_dynamic(set, allowed);
  const auto closed_server_port = start_dynamic(set, forbidden);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh client, on the listener whose server permits or forbids forwarding.
    RawClient client(c.forwarding_allowed ? open_port : closed_server_port);
    if (!c.greeting.empty()) {
      client.send(c.greeting);
      EXPECT_EQ(client.receive(c.greeting_reply.size()), c.greeting_reply);
    }
    if (!c.request.empty()) client.send(c.request);
    if (!c.reply.empty()) {
      EXPECT_EQ(client.receive(c.reply.size()), c.reply);
    }
    // Every case, including those with no reply, must end with the listener closing the client.
    EXPECT_TRUE(client.ended());
  }
  // The listener goes on serving after every refusal.
  const auto fetched = curl("--socks5-hostname", open_port, "localhost");
  EXPECT_TRUE(fetched.output == body) << fetched.output.substr(0, 300);
}

TEST_F(DynamicForwardTest, ClosingTheSetEndsAHandshakeThatNeverFinished) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  ForwardSet set;
  const auto port = start_dynamic(set, connection);
  // silent sends nothing; halfway stops after method negotiation and never sends a CONNECT.
  RawClient silent(port);
  RawClient halfway(port);
  halfway.send(kNoAuthGreeting);
  EXPECT_EQ(halfway.receive(2), kNoAuthChosen);
  // Both unfinished handshakes count as running relays before the close.
  ASSERT_TRUE(eventually([&] { return ForwardSetTestSeam::relays_running(set) == 2; }));

  set.close();
  EXPECT_TRUE(silent.ended());
  EXPECT_TRUE(halfway.ended());
  // A use_count of 1 means neither the set nor any relay still holds the SSH connection; only the
  // test's own pointer is left.
  EXPECT_TRUE(eventually([&] { return ForwardSetTestSeam::relays_running(set) == 0 && connection.use_count() == 1; }))
      << connection.use_count();
}

TEST_F(DynamicForwardTest, AStoredDynamicRuleStartsAutomatically) {
  test::StoredHost stored;
  const std::uint16_t socks_port = rig::free_port().value();
  // The saved rule carries "kept out" and 22, yet the loaded entry has "" and 0 for the dynamic
  // kind.
  ASSERT_TRUE(stored.save({0, 0, socks_port, "kept out", 22, true, "dynamic"}));
  const auto list = stored.load().value();
  EXPECT_EQ(list, (AutoStartList{{socks_port, "", 0, ForwardKind::dynamic}}));

  VORPEX_RIG_START(sshd, rig::Sshd::start());
  auto connection = connect(sshd);
  ForwardSet set;
  // Starting the loaded list gives a false result, and the set then lists the listener on the
  // stored port.
  EXPECT_FALSE(io.run(start_automatic("s-1", set, connection, list)));
  EXPECT_EQ(set.list(), (std::vector<ActiveForward>{{socks_port, "", 0, ForwardKind::dynamic}}));
  // A page fetched through the stored port shows the automatically started listener is serving.
  EXPECT_TRUE(curl("--socks5-hostname", socks_port, "localhost").output == body);
}

}  // namespace
}  // namespace vorpex::forward
