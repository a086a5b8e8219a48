// The agent messages: what we encode parses back, and every malformed or truncated reply
// is refused without reading past its end (the sanitizers watch the reads).
#include "ssh/agent_protocol.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "unit/ssh/agent_seam.hpp"

namespace vorpex::ssh {
namespace {

// Big-endian, as the agent protocol writes its integers.
Bytes u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Joins the parts in order into one buffer.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An SSH string: a 4-byte length, then the text bytes.
Bytes str(std::string_view text) { return cat({u32(static_cast<std::uint32_t>(text.size())), Bytes(text.begin(), text.end())}); }

// A public-key blob: its algorithm name and some key material.
Bytes key_blob(std::string_view algorithm, std::uint8_t fill = 7) {
  // Two SSH strings: the algorithm name, then 32 bytes of fill, which let the blobs differ.
  return cat({str(algorithm), str(std::string(32, static_cast<char>(fill)))});
}

// A message body begins with its one-byte type.
Bytes type(agent::MessageType t) { return {static_cast<std::uint8_t>(t)}; }

// A plain key, a certificate with an empty comment, and a comment with multibyte UTF-8 and a
// newline that must come back byte for byte.
const std::vector<AgentIdentity> kIdentities = {
    {key_blob("ssh-ed25519", 1), "work laptop"},
    {key_blob("ssh-ed25519-cert-v01@openssh.com", 2), ""},
    {key_blob("rsa-sha2-512", 3), "comment with \xe4\xb8\xad UTF-8 and \n newline"},
};

TEST(AgentProtocol, EncodedMessagesParseBack) {
  // n runs from 0 through every identity, so the empty answer is covered too.
  for (std::size_t n = 0; n <= kIdentities.size(); ++n) {
    const std::span<const AgentIdentity> some(kIdentities.data(), n);
    auto parsed = agent::parse_identities_answer(agent::identities_answer(some));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, std::vector<AgentIdentity>(some.begin(), some.end()));
  }

  // The data holds a zero byte and a 255 byte, so it must round-trip as bytes rather than as text.
  const agent::SignRequest request{key_blob("ssh-ed25519"), Bytes{1, 2, 3, 0, 255}, 4};
  auto back = agent::parse_sign_request(agent::sign_request(request));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->key_blob, request.key_blob);
  EXPECT_EQ(back->data, request.data);
  EXPECT_EQ(back->flags, 4u);

  const Bytes signature = cat({str("ssh-ed25519"), str(std::string(64, 'x'))});
  auto signed_back = agent::parse_sign_response(agent::sign_response(signature));
  ASSERT_TRUE(signed_back) << signed_back.error();
  EXPECT_EQ(*signed_back, signature);

  // frame prepends the body length as 4 big-endian bytes.
  EXPECT_EQ(agent::frame(Bytes{11}), (Bytes{0, 0, 0, 1, 11}));
  EXPECT_EQ(agent::request_identities(), Bytes{11});
  EXPECT_EQ(agent::failure(), Bytes{5});
}

TEST(AgentProtocol, CertificatesAreToldFromPlainKeys) {
  EXPECT_FALSE(is_certificate(kIdentities[0]));
  EXPECT_TRUE(is_certificate(kIdentities[1]));
  EXPECT_FALSE(is_certificate(kIdentities[2]));
  // A blob with no algorithm name is not a certificate.
  EXPECT_FALSE(is_certificate(AgentIdentity{{}, ""}));
}

TEST(AgentProtocol, FrameLengthIsBounded) {
  struct Case {
    Bytes header;
    bool ok;
  };
  // A header must be exactly 4 bytes (3 and 5 are refused), and its value must lie in 1 through
  // kMaxMessageLength.
  const Case cases[] = {
      {u32(1), true},
      {u32(agent::kMaxMessageLength), true},
      {u32(0), false},
      {u32(agent::kMaxMessageLength + 1), false},
      {u32(0xffffffff), false},
      {Bytes{0, 0, 1}, false},
      {Bytes{0, 0, 0, 1, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::frame_length(c.header).has_value(), c.ok) << ::testing::PrintToString(c.header);
}

using Parser = std::function<bool(ByteView)>;
// The parsers reduce to a bool, so a single table can mix all three message kinds.
const Parser kParseIdentities = [](ByteView b) { return agent::parse_identities_answer(b).has_value(); };
const Parser kParseSignRequest = [](ByteView b) { return agent::parse_sign_request(b).has_value(); };
const Parser kParseSignResponse = [](ByteView b) { return agent::parse_sign_response(b).has_value(); };

TEST(AgentProtocol, MalformedMessagesAreRefused) {
  const auto answer = type(agent::MessageType::identities_answer);
  const auto sign = type(agent::MessageType::sign_request);
  const auto response = type(agent::MessageType::sign_response);
  struct Case {
    const char* what;
    Parser parse;
    Bytes body;
  };
  // Each body is wrong in exactly one way: type, count, a length past the end, an empty field, or
  // bytes left over.
  const Case cases[] = {
      {"empty identities answer", kParseIdentities, {}},
      {"failure instead of identities", kParseIdentities, {5}},
      {"sign response instead of identities", kParseIdentities, cat({response, str("sig")})},
      {"no count", kParseIdentities, answer},
      {"count beyond the bytes", kParseIdentities, cat({answer, u32(2), str("k"), str("c")})},
      {"count that would exhaust memory", kParseIdentities, cat({answer, u32(0xffffffff), str("k"), str("c")})},
      {"blob length past the end", kParseIdentities, cat({answer, u32(1), u32(1000), str("c")})},
      {"missing comment", kParseIdentities, cat({answer, u32(1), key_blob("ssh-ed25519")})},
      {"empty blob", kParseIdentities, cat({answer, u32(1), str(""), str("c")})},
      {"blob without algorithm name", kParseIdentities, cat({answer, u32(1), str("\xff\xff\xff\xff"), str("c")})},
      {"blob with empty algorithm name", kParseIdentities, cat({answer, u32(1), cat({u32(4), u32(0)}), str("c")})},
      {"trailing byte after identities", kParseIdentities, cat({answer, u32(0), Bytes{0}})},
      {"sign request without flags", kParseSignRequest, cat({sign, str("x"), str("data")})},
      {"sign request of another type", kParseSignRequest, cat({answer, u32(0)})},
      {"sign request with trailing byte", kParseSignRequest, cat({sign, key_blob("ssh-ed25519"), str("d"), u32(0), Bytes{1}})},
      {"sign request without key", kParseSignRequest, cat({sign, str(""), str("d"), u32(0)})},
      {"agent refused to sign", kParseSignResponse, {5}},
      {"sign response without signature", kParseSignResponse, response},
      {"signature past the end", kParseSignResponse, cat({response, u32(100), Bytes(10, 1)})},
      {"empty signature", kParseSignResponse, cat({response, str("")})},
      {"sign response with trailing byte", kParseSignResponse, cat({response, str("sig"), Bytes{0}})},
      {"unknown type", kParseSignResponse, cat({Bytes{99}, str("sig")})},
  };
  // The row's text is printed on failure, so it names the failing row.
  for (const auto& c : cases) EXPECT_FALSE(c.parse(c.body)) << c.what;
}

// Every strict prefix of a valid message is cut short somewhere and must be refused; each is
// copied into a buffer of exactly its size so that a read past it is caught.
TEST(AgentProtocol, EveryTruncationIsRefused) {
  struct Case {
    const char* what;
    Parser parse;
    Bytes body;
  };
  const Case cases[] = {
      {"identities", kParseIdentities, agent::identities_answer(kIdentities)},
      {"sign request", kParseSignRequest, agent::sign_request({key_blob("ssh-ed25519"), Bytes(20, 9), 2})},
      {"sign response", kParseSignResponse, agent::sign_response(Bytes(40, 3))},
  };
  for (const auto& c : cases) {
    // The full message must parse first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(c.parse(c.body)) << c.what;
    // n stays below the size, so every strict prefix is tried, down to the empty one.
    for (std::size_t n = 0; n < c.body.size(); ++n) {
      // Each prefix is its own Bytes of exactly n bytes, so a read past its end leaves the
      // allocation.
      const Bytes prefix(c.body.begin(), c.body.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_FALSE(c.parse(prefix)) << c.what << " cut to " << n << " bytes";
    }
  }
}

TEST(AgentProtocol, FailureIsReportedAsTheAgentsRefusal) {
  // An agent failure message gets its own error text, separate from the one for an unexpected
  // type.
  auto refused = agent::parse_sign_response(agent::failure());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "代理返回了失败");
  // Any other type is reported with its number.
  auto odd = agent::parse_identities_answer(Bytes{42});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "意外的代理消息类型 42");
}

}  // namespace
}  // namespace vorpex::ssh
