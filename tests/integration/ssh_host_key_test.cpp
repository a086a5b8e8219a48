// The host-key verdicts against a real sshd: fingerprints as ssh-keygen prints them, the
// known-host lookup by normalised address, port and algorithm, and a refused key that
// stops the attempt before any authentication request reaches the server.
#include <fmt/format.h>

#include <regex>

#include "ssh/cipher_order.hpp"
#include "ssh_support.hpp"

namespace vorpex::ssh::test {
namespace {

// Starts a real sshd per test and connects with a chosen known-hosts snapshot. Each test checks
// the verdict, the connection that exists only for a trusted key, or what sshd logged. A verdict
// other than trusted is a successful result without a connection, not an error. An unreachable
// server gives an error whose text names the address. Fingerprints are compared with the rig's
// fingerprint_of, and the negotiated cipher is read back from sshd's debug log.
class SshHostKeyTest : public rig::RigTest {
 protected:
  IoThread io;
};

TEST_F(SshHostKeyTest, VerdictsFollowTheSnapshot) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  const auto fp = sshd.fingerprint("ssh-ed25519");
  // Only its difference from fp matters; it stands for any recorded fingerprint that does not
  // match.
  const std::string other = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  struct Case {
    const char* name;
    std::string address;
    std::vector<KnownHostEntry> known;
    HostKeyVerdict expected;
  };
  const std::uint16_t port = sshd.port;
  const Case cases[] = {
      {"nothing recorded", "127.0.0.1", {}, HostKeyUnknown{fp, "ssh-ed25519"}},
      {"recorded and equal", "127.0.0.1", {{"127.0.0.1", "ssh-ed25519", port, fp}}, HostKeyTrusted{}},
      {"recorded and different", "127.0.0.1", {{"127.0.0.1", "ssh-ed25519", port, other}},
       HostKeyChanged{"ssh-ed25519", other, fp}},
      {"only another algorithm recorded", "127.0.0.1", {{"127.0.0.1", "ecdsa-sha2-nistp256", port, other}},
       HostKeyUnknown{fp, "ssh-ed25519"}},
      {"recorded under another port", "127.0.0.1",
       {{"127.0.0.1", "ssh-ed25519", static_cast<std::int64_t>(port) + 1, fp}}, HostKeyUnknown{fp, "ssh-ed25519"}},
      {"address with zero-padded octets and blanks", " 127.000.000.001 ",
       {{"127.0.0.1", "ssh-ed25519", port, fp}}, HostKeyTrusted{}},
      {"port written in the address", fmt::format("127.0.0.1:{}", port), {{"127.0.0.1", "ssh-ed25519", port, fp}},
       HostKeyTrusted{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = params_for(sshd);
    params.address = c.address;
    // Port 22 would not reach the rig's sshd, so a trusted verdict here shows that the port
    // written in the address took precedence.
    if (c.address.find(':') != std::string::npos) params.port = 22;
    params.known_hosts = trusting(c.known);
    auto result = io.connect(params);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->verdict, c.expected);
    // The connection exists exactly when the verdict is trusted.
    EXPECT_EQ(result->connection != nullptr, std::holds_alternative<HostKeyTrusted>(c.expected));
  }
}

TEST_F(SshHostKeyTest, FingerprintsEqualSshKeygens) {
  VORPEX_RIG_START(sshd, rig::Sshd::start({.rsa_host_key = true}));
  for (const auto& key : sshd.host_keys) {
    SCOPED_TRACE(key.type);
    auto printed = rig::fingerprint_of(key.public_key);
    ASSERT_TRUE(printed) << printed.error();
    ssh_key parsed = nullptr;
    ASSERT_EQ(ssh_pki_import_pubkey_file(key.public_key.c_str(), &parsed), SSH_OK);
    EXPECT_EQ(fingerprint_of(parsed), *printed);
    // "SHA256:" plus 43 unpadded base64 characters of the 32-byte digest make 50 characters.
    EXPECT_EQ(fingerprint_of(parsed).size(), 50u);
    EXPECT_EQ(algorithm_of(parsed), key.type);
    ssh_key_free(parsed);
  }
}

TEST_F(SshHostKeyTest, RefusedKeyStopsBeforeAuthentication) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  const std::vector<KnownHostEntry> changed{
      {"127.0.0.1", "ssh-ed25519", sshd.port, "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}};
  // Both a changed key and no record at all must stop the attempt.
  for (const auto& known : {changed, std::vector<KnownHostEntry>{}}) {
    auto params = params_for(sshd);
    params.known_hosts = trusting(known);
    auto result = io.connect(params);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_FALSE(std::holds_alternative<HostKeyTrusted>(result->verdict));
  }
  // sshd logs the end of each connection; none of them got as far as a user name.
  ASSERT_TRUE(sshd.wait_for_log("Connection closed by 127.0.0.1")) << sshd.log_text();
  const auto log = sshd.log_text();
  // Any one of these words in the log fails the test and prints the whole log.
  for (const char* sign : {"Failed", "Accepted", "Postponed", "authenticating user", "invalid user", "userauth"}) {
    EXPECT_EQ(log.find(sign), std::string::npos) << sign << " in\n" << log;
  }
}

TEST_F(SshHostKeyTest, ConnectionFailuresNameTheAddress) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  sshd.stop();
  auto params = params_for(sshd);
  auto result = io.connect(params);
  ASSERT_FALSE(result);
  // The error names the address and port and ends with the system's error text.
  EXPECT_EQ(result.error().display(), fmt::format("连接错误: 无法连接到 127.0.0.1:{} — Connection refused", sshd.port));

  params.address = "no-such-host.invalid";
  result = io.connect(params);
  ASSERT_FALSE(result);
  // Only the prefix is compared, since the rest is the resolver's own wording.
  EXPECT_TRUE(result.error().display().starts_with(
      fmt::format("连接错误: 无法连接到 no-such-host.invalid:{} — ", sshd.port)))
      << result.error().display();
}

// The cipher the key exchange settled on, as the server's debug log tells it.
std::string negotiated_cipher(const rig::Sshd& sshd) {
  static const std::regex line(R"(kex: client->server cipher: (\S+))");
  std::smatch m;
  const auto log = sshd.log_text();
  // Yields an empty string when no such line was logged, which then fails the comparison.
  return std::regex_search(log, m, line) ? m[1].str() : "";
}

TEST_F(SshHostKeyTest, CipherFollowsTheCpuAndTheServersSet) {
  // The default expectation depends on the CPU: AES-GCM when cpu_has_fast_aes reports fast AES,
  // ChaCha20 otherwise.
  const std::string best = cpu_has_fast_aes() ? "aes128-gcm@openssh.com" : "chacha20-poly1305@openssh.com";
  struct Case {
    const char* name;
    std::vector<std::string> config;
    std::string expected;
  };
  const Case cases[] = {
      {"the server's default set", {}, best},
      {"a server that offers only ChaCha20", {"Ciphers chacha20-poly1305@openssh.com"}, "chacha20-poly1305@openssh.com"},
      {"a server that offers only AES-CTR", {"Ciphers aes256-ctr"}, "aes256-ctr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = c.config;
    // DEBUG1 is added to every case so that negotiated_cipher has a kex line to find.
    config.push_back("LogLevel DEBUG1");
    // Each case starts its own sshd with that case's configuration.
    VORPEX_RIG_START(sshd, rig::Sshd::start({.name = "ciphers", .extra_config = config}));
    auto result = io.connect(params_for(sshd));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(negotiated_cipher(sshd), c.expected);
  }
}

}  // namespace
}  // namespace vorpex::ssh::test
