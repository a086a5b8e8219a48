// The SOCKS server's parsing, case by case: every message whole, cut short at each byte,
// and the malformed and refused forms; then the answers' bytes.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "forward/socks_protocol.hpp"

namespace vorpex::forward::socks {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A greeting is the version, a method count and that many methods. no_auth is true when method 0
// appears anywhere in the list, and size is the number of bytes consumed.
TEST(SocksGreeting, OffersAndShortReads) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool no_auth;
  };
  const Case cases[] = {
      {"no authentication only", {5, 1, 0}, true},
      {"user and password only", {5, 1, 2}, false},
      {"several, no authentication last", {5, 3, 1, 2, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_greeting(c.bytes);
    ASSERT_TRUE(std::holds_alternative<Greeting>(parsed));
    EXPECT_EQ(std::get<Greeting>(parsed).no_auth_offered, c.no_auth);
    EXPECT_EQ(std::get<Greeting>(parsed).size, c.bytes.size());
    // Every shorter prefix, the empty one included, must ask for more instead of failing.
    for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
      EXPECT_TRUE(std::holds_alternative<NeedMore>(parse_greeting(ByteView(c.bytes).first(cut)))) << cut;
    }
  }
  // Version 4 and a count of zero methods are both malformed.
  EXPECT_TRUE(std::holds_alternative<Malformed>(parse_greeting(Bytes{4, 1, 0})));
  EXPECT_TRUE(std::holds_alternative<Malformed>(parse_greeting(Bytes{5, 0})));
}

struct RequestCase {
  const char* name;
  Bytes bytes;
  int version;
  std::uint8_t command;
  std::string host;
  std::uint16_t port;
};

// Takes the parser as a pointer, so SOCKS5 and SOCKS4 requests share the same checks.
void expect_request(const RequestCase& c, RequestParse (*parse)(ByteView)) {
  SCOPED_TRACE(c.name);
  // Bytes the client sent after its request are not part of it.
  const auto followed = concat({c.bytes, text("GET /")});
  const auto parsed = parse(followed);
  ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << parsed.index();
  const auto& r = std::get<Request>(parsed);
  EXPECT_EQ(r.version, c.version);
  EXPECT_EQ(r.command, c.command);
  EXPECT_EQ(r.host, c.host);
  EXPECT_EQ(r.port, c.port);
  EXPECT_EQ(r.size, c.bytes.size());
  // As with the greeting, every cut-short request must ask for more.
  for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
    EXPECT_TRUE(std::holds_alternative<NeedMore>(parse(ByteView(c.bytes).first(cut)))) << cut;
  }
}

TEST(SocksRequest, Socks5Targets) {
  const RequestCase cases[] = {
      {"IPv4 connect", {5, 1, 0, 1, 10, 0, 0, 7, 0x1F, 0x90}, 5, 1, "10.0.0.7", 8080},
      {"host name connect", concat({{5, 1, 0, 3, 11}, text("example.org"), {0, 80}}), 5, 1, "example.org", 80},
      {"IPv6 connect", {5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xBB}, 5, 1,
       "2001:db8::1", 443},
      {"BIND", {5, 2, 0, 1, 127, 0, 0, 1, 0, 21}, 5, 2, "127.0.0.1", 21},
      {"UDP ASSOCIATE", {5, 3, 0, 1, 0, 0, 0, 0, 0, 0}, 5, 3, "0.0.0.0", 0},
  };
  for (const auto& c : cases) expect_request(c, &parse_socks5_request);
}

TEST(SocksRequest, Socks4AndTheHostNameForm) {
  const RequestCase cases[] = {
      {"IPv4, empty user id", {4, 1, 0, 80, 192, 168, 1, 2, 0}, 4, 1, "192.168.1.2", 80},
      {"IPv4 with a user id", concat({{4, 1, 0x1F, 0x90, 10, 1, 2, 3}, text("alice"), {0}}), 4, 1, "10.1.2.3", 8080},
      {"4a host name", concat({{4, 1, 0, 80, 0, 0, 0, 1}, text("bob"), {0}, text("intranet.local"), {0}}), 4, 1,
       "intranet.local", 80},
      {"BIND", {4, 2, 0, 21, 127, 0, 0, 1, 0}, 4, 2, "127.0.0.1", 21},
  };
  for (const auto& c : cases) expect_request(c, &parse_socks4_request);
}

TEST(SocksRequest, MalformedAndRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    RequestParse (*parse)(ByteView);
    std::size_t expected_index;  // of the variant
  };
  // Each row names the variant index it expects; the unknown address type is the row expected to
  // come out as index 2.
  const Case cases[] = {
      {"SOCKS5 wrong version", {4, 1, 0, 1, 1, 2, 3, 4, 0, 80}, &parse_socks5_request, 1},
      {"SOCKS5 reserved byte set", {5, 1, 1, 1, 1, 2, 3, 4, 0, 80}, &parse_socks5_request, 1},
      {"SOCKS5 empty host name", {5, 1, 0, 3, 0, 0, 80}, &parse_socks5_request, 1},
      {"SOCKS5 unknown address type", {5, 1, 0, 9, 1, 2, 3}, &parse_socks5_request, 2},
      {"SOCKS4 wrong version", {5, 1, 0, 80, 1, 2, 3, 4, 0}, &parse_socks4_request, 1},
      {"SOCKS4a empty host name", {4, 1, 0, 80, 0, 0, 0, 1, 0, 0}, &parse_socks4_request, 1},
      {"SOCKS4 user id without end", Bytes(kMaxHandshakeBytes, 'u'), &parse_socks4_request, 1},
  };
  // A first byte that is no SOCKS version is refused at once: waiting for more could wait
  // for ever on a client speaking another protocol.
  EXPECT_TRUE(std::holds_alternative<Malformed>(parse_socks4_request(text("G"))));
  EXPECT_TRUE(std::holds_alternative<Malformed>(parse_socks5_request(text("G"))));
  EXPECT_TRUE(std::holds_alternative<Malformed>(parse_greeting(text("G"))));
  // The user-id row fills the handshake size cap with 'u' and has no terminator. Its first byte is
  // then set to 4, so only the missing NUL at the cap is tested; it must be malformed, not a wait
  // for more.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.bytes;
    if (bytes.size() == kMaxHandshakeBytes) bytes[0] = 4;
    const auto parsed = c.parse(bytes);
    EXPECT_EQ(parsed.index(), c.expected_index);
    // A refusal must carry the address-type-not-supported reply so the caller can answer with it.
    if (const auto* refused = std::get_if<Refused>(&parsed)) {
      EXPECT_EQ(refused->reply, kAddressTypeNotSupported);
    }
  }
}

TEST(SocksReply, Bytes) {
  // 0 accepts "no authentication"; 0xFF means no offered method is acceptable.
  EXPECT_EQ(greeting_reply(true), (Bytes{5, 0}));
  EXPECT_EQ(greeting_reply(false), (Bytes{5, 0xFF}));
  // A SOCKS5 reply is version, code, reserved, address type 1 and a zero IPv4 address and port.
  // kCommandNotSupported becomes 7 here.
  EXPECT_EQ(request_reply(5, kSucceeded), (Bytes{5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(request_reply(5, kCommandNotSupported), (Bytes{5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));
  // A SOCKS4 reply starts with 0, then 0x5A for granted or 0x5B for rejected, then six zero bytes.
  EXPECT_EQ(request_reply(4, kSucceeded), (Bytes{0, 0x5A, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(request_reply(4, kCommandNotSupported), (Bytes{0, 0x5B, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace vorpex::forward::socks
