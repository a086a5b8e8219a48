// Each launcher starts a server that OpenSSH's own tools, curl-free raw sockets and the
// relay's peers can reach, and the facts it reports (fingerprints, prompts) are true.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rig/gtest.hpp"

namespace vorpex::rig {
namespace {

// The options that keep ssh away from ~/.ssh and known_hosts and from any other method.
std::vector<std::string> ssh_argv(const Sshd& sshd, const std::vector<std::string>& extra) {
  // Without a config file and with known hosts sent to /dev/null, ssh accepts each run's fresh
  // host keys and records none. Extra options go before the destination, and the last element is
  // the remote command, which callers may replace.
  std::vector<std::string> argv{"/usr/bin/ssh",
                                "-F",
                                "none",
                                "-o",
                                "StrictHostKeyChecking=no",
                                "-o",
                                "UserKnownHostsFile=/dev/null",
                                "-o",
                                "LogLevel=ERROR",
                                "-o",
                                "ConnectTimeout=10",
                                "-p",
                                std::to_string(sshd.port)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(sshd.user + "@" + sshd.host);
  argv.push_back("true");
  return argv;
}

// The order is relied on: options[1] is the BatchMode value. IdentitiesOnly and IdentityAgent=none
// keep ssh to this one key.
std::vector<std::string> key_options(const KeyFile& key) {
  return {"-o", "BatchMode=yes",         "-o", "IdentitiesOnly=yes",
          "-o", "IdentityAgent=none",    "-o", "PreferredAuthentications=publickey",
          "-i", key.private_key.string()};
}

// Records a failure, with ssh's output, on any non-zero exit, so checks that expect a refusal call
// run_command directly. Returns -1 when ssh could not run.
int run_ssh(const Sshd& sshd, const std::vector<std::string>& extra,
            const std::vector<std::string>& env = {}) {
  auto result = run_command(ssh_argv(sshd, extra), env);
  EXPECT_TRUE(result) << result.error();
  if (result && result->exit_code != 0) ADD_FAILURE() << "ssh said: " << result->output;
  return result ? result->exit_code : -1;
}

// Owns a blocking descriptor and closes it on destruction. Every read waits through poll, so none
// can hang past its timeout.
class Socket {
 public:
  explicit Socket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Adopts a descriptor such as one from accept4; -1 leaves it unconnected.
  explicit Socket(int fd) : fd_(fd), connected_(fd >= 0) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { ::close(fd_); }

  int fd() const { return fd_; }
  bool connected() const { return connected_; }
  // A short send fails the assertion just as an error does.
  void send(std::string_view bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `end` appears, the peer stops or `timeout` passes.
  std::string read_until(std::string_view end, std::chrono::milliseconds timeout = 5s) const {
    std::string got;
    while (got.find(end) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) break;
      char c;
      if (::recv(fd_, &c, 1, 0) != 1) break;
      got += c;
    }
    return got;
  }
  std::string read_exact(std::size_t count, std::chrono::milliseconds timeout = 5s) const {
    std::string got;
    while (got.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) break;
      char buffer[256];
      // Each recv is capped at the bytes still wanted, so nothing beyond `count` is taken. On
      // timeout or close the result is shorter, which callers check by size.
      ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // What one recv() gives within `timeout`: bytes, "" for end of stream, "<reset>" or
  // "<nothing>".
  std::string next(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return "<nothing>";
    char buffer[256];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A FIN makes poll ready and recv return 0, which gives the empty string.
    if (n < 0) return errno == ECONNRESET ? "<reset>" : "<error>";
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Whether sshd logged a line starting with `start` that names `fingerprint`, within a moment.
bool logged(const Sshd& sshd, std::string_view start, std::string_view fingerprint) {
  // The lambda runs only if the fingerprint showed up in time. It then requires one line that
  // holds both the prefix and the fingerprint, since the fingerprint alone may appear on other
  // lines.
  return sshd.wait_for_log(fingerprint, 3s) && [&] {
    std::istringstream lines(sshd.log_text());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(start) && line.find(fingerprint) != std::string::npos) return true;
    }
    return false;
  }();
}

std::string base64(std::string_view text) {
  static constexpr char table[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Packs up to three bytes into 24 bits and emits four 6-bit indices. For "ab", i + 1 < 2 holds,
  // so the third index comes from bits 6 to 11, while i + 2 < 2 fails, so the fourth character is
  // '='.
  for (std::size_t i = 0; i < text.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < text.size() ? table[(n >> 6) & 63] : '=';
    out += i + 2 < text.size() ? table[n & 63] : '=';
  }
  return out;
}

using RigFixture = RigTest;

TEST_F(RigFixture, SshdLetsEachAuthorisedKeyInAndNoStranger) {
  VORPEX_RIG_START(sshd, Sshd::start());
  for (const auto& key : sshd.keys.authorised()) {
    SCOPED_TRACE(key.private_key.string());
    std::vector<std::string> env;
    // Passphrase keys are answered by an askpass script. SSH_ASKPASS_REQUIRE=force makes ssh use
    // it without a terminal.
    if (!key.passphrase.empty()) {
      const auto askpass = sshd.dir / "passphrase.sh";
      ASSERT_TRUE(write_file(askpass, fmt::format("#!/bin/sh\necho '{}'\n", key.passphrase), 0700));
      env = {"SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force"};
    }
    auto options = key_options(key);
    // BatchMode=yes would forbid the passphrase prompt, so it is turned off for these keys.
    if (!key.passphrase.empty()) options[1] = "BatchMode=no";
    EXPECT_EQ(run_ssh(sshd, options, env), 0);
    EXPECT_TRUE(logged(sshd, "Accepted publickey for vorpextest from 127.0.0.1", key.fingerprint));
  }
  const auto& stranger = sshd.keys.strangers[0];
  // run_command rather than run_ssh, because this exit is meant to be non-zero. 255 is ssh's own
  // failure code.
  auto refused = run_command(ssh_argv(sshd, key_options(stranger)));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exit_code, 255);
  EXPECT_TRUE(logged(sshd, "Failed publickey for vorpextest from 127.0.0.1", stranger.fingerprint));
}

// Stopping a server also ends the sessions it serves, as a server going away would.
TEST_F(RigFixture, StoppingSshdEndsItsSessions) {
  VORPEX_RIG_START(sshd, Sshd::start());
  auto argv = ssh_argv(sshd, key_options(sshd.keys.ed25519));
  // A 60-second remote sleep keeps the session alive. The log wait makes sure the session really
  // started before the server stops.
  argv.back() = "sleep 60";
  auto client = Process::spawn({argv, {}, sshd.dir / "client.log"});
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(sshd.wait_for_log("Starting session: command", 10s)) << sshd.log_text();
  const auto stopped_at = std::chrono::steady_clock::now();
  sshd.stop();
  EXPECT_FALSE(sshd.running());
  // The client gets up to 5 s to exit, checked every 20 ms.
  while (client->running() && std::chrono::steady_clock::now() - stopped_at < 5s) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(client->running()) << "the session outlived its server";
}

// The fingerprints the rig reports are those of the keys sshd presents, and a restart on the
// same port presents new ones: what a changed-host-key test needs.
TEST_F(RigFixture, FingerprintsMatchWhatSshdPresents) {
  // With the RSA host key on, the test expects three host keys.
  VORPEX_RIG_START(sshd, Sshd::start(SshdOptions{.rsa_host_key = true}));
  auto presented = [&](std::uint16_t port) {
    // ssh-keyscan output is fed to ssh-keygen -l on stdin to list fingerprints. A failed listing
    // yields "", so every later find fails.
    auto scan = run_checked({"/usr/bin/ssh-keyscan", "-p", std::to_string(port), "127.0.0.1"});
    EXPECT_TRUE(scan) << scan.error();
    auto listed = run_command({"/usr/bin/ssh-keygen", "-l", "-f", "/dev/stdin"}, {}, *scan);
    return listed ? listed->output : std::string();
  };
  const auto first = presented(sshd.port);
  ASSERT_EQ(sshd.host_keys.size(), 3u);
  for (const auto& key : sshd.host_keys) {
    EXPECT_NE(first.find(key.fingerprint), std::string::npos) << key.type << "\n" << first;
    EXPECT_EQ(sshd.fingerprint(key.type), key.fingerprint);
    // Computed from the key file itself, independently of what sshd reported.
    auto own = fingerprint_of(key.private_key);
    EXPECT_EQ(own.value_or(""), key.fingerprint);
  }
  const auto old_fingerprint = sshd.fingerprint();
  const auto port = sshd.port;
  sshd.stop();
  // The same port with freshly made keys: the client sees a known address with a changed host key.
  VORPEX_RIG_START(again, Sshd::start(SshdOptions{.port = port}));
  EXPECT_NE(again.fingerprint(), old_fingerprint);
  EXPECT_NE(presented(port).find(again.fingerprint()), std::string::npos);
}

struct PasswordCase {
  const char* name;
  SshdAuth auth;
  const char* method;
  const char* first_answer;  // "" stands for the right password
  const char* second_answer;
  bool accepted;
  // The prompts askpass must receive, in order. It is empty when the method is refused before any
  // prompt.
  std::vector<std::string> prompts;
};

TEST_F(RigFixture, PasswordAndKeyboardInteractiveVariants) {
  const PasswordCase cases[] = {
      {"password",
       SshdAuth::standard,
       "password",
       "",
       "",
       true,
       {"vorpextest@127.0.0.1's password:"}},
      {"wrong password",
       SshdAuth::standard,
       "password",
       "nope",
       "",
       false,
       {"vorpextest@127.0.0.1's password:"}},
      {"kbdint", SshdAuth::standard, "keyboard-interactive", "", "", true, {"Password:"}},
      {"kbdint only refuses password",
       SshdAuth::keyboard_interactive,
       "password",
       "",
       "",
       false,
       {}},
      {"kbdint only",
       SshdAuth::keyboard_interactive,
       "keyboard-interactive",
       "",
       "",
       true,
       {"Password:"}},
      {"two rounds",
       SshdAuth::keyboard_interactive_two_rounds,
       "keyboard-interactive",
       "",
       "",
       true,
       {"Password:", "STRESS Password:"}},
      {"two rounds, second wrong",
       SshdAuth::keyboard_interactive_two_rounds,
       "keyboard-interactive",
       "",
       "nope",
       false,
       {"Password:", "STRESS Password:"}},
  };
  // The three servers are started once and shared by the cases of the same auth kind.
  VORPEX_RIG_START(standard, Sshd::start());
  VORPEX_RIG_START(kbdint, Sshd::start(SshdOptions{.auth = SshdAuth::keyboard_interactive}));
  VORPEX_RIG_START(two_rounds,
                   Sshd::start(SshdOptions{.auth = SshdAuth::keyboard_interactive_two_rounds}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sshd& sshd = c.auth == SshdAuth::standard               ? standard
                       : c.auth == SshdAuth::keyboard_interactive ? kbdint
                                                                  : two_rounds;
    const auto prompts = sshd.dir / "prompts";
    // askpass appends to this file, so each case starts from an empty list.
    std::filesystem::remove(prompts);
    const auto askpass = sshd.dir / "askpass.sh";
    // The script logs each prompt. It answers $SECOND when the prompt contains "STRESS" and $FIRST
    // otherwise.
    ASSERT_TRUE(write_file(
        askpass,
        fmt::format("#!/bin/sh\necho \"$1\" >> {}\n"
                    "case \"$1\" in *STRESS*) echo \"$SECOND\";; *) echo \"$FIRST\";; esac\n",
                    prompts.string()),
        0700));
    auto answer = [&](const char* given) { return *given ? std::string(given) : sshd.password; };
    // NumberOfPasswordPrompts=1 makes a wrong answer end ssh instead of asking again, so the
    // prompt list stays exact.
    auto result =
        run_command(ssh_argv(sshd, {"-o", "PubkeyAuthentication=no", "-o", "IdentityAgent=none",
                                    "-o", fmt::format("PreferredAuthentications={}", c.method),
                                    "-o", "NumberOfPasswordPrompts=1"}),
                    {"SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force",
                     "FIRST=" + answer(c.first_answer), "SECOND=" + answer(c.second_answer)});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exit_code == 0, c.accepted) << result->output;
    std::istringstream asked(read_text(prompts));
    std::vector<std::string> seen;
    // Keyboard-interactive prompts reach askpass as "(user@host) <prompt>".
    for (std::string line; std::getline(asked, line);) {
      seen.push_back(line.starts_with("(") ? line.substr(line.find(") ") + 2) : line);
    }
    // Trailing spaces go. For an all-space line, find_last_not_of gives npos, and npos + 1 wraps
    // to 0, which empties it.
    for (auto& p : seen) p.erase(p.find_last_not_of(' ') + 1);
    EXPECT_EQ(seen, c.prompts);
  }
}

// OpenSSH's client shows how many prompts each request carried: all of them in one.
TEST_F(RigFixture, KbdintServerAsksTwoPromptsInOneRequest) {
  // -vvv makes ssh log "num_prompts 2" when both prompts arrive in one request. The script answers
  // $SECOND only to the prompt containing "Verification".
  VORPEX_RIG_START(server, KbdintServer::start());
  const auto dir = workdir().value();
  const auto askpass = dir / "kbdint-askpass.sh";
  ASSERT_TRUE(
      write_file(askpass,
                 "#!/bin/sh\n"
                 "case \"$1\" in *Verification*) echo \"$SECOND\";; *) echo \"$FIRST\";; esac\n",
                 0700));
  for (const std::string& second : {server.password, std::string("nope")}) {
    SCOPED_TRACE(second);
    auto result = run_command(
        {"/usr/bin/ssh", "-vvv", "-F", "none", "-o", "StrictHostKeyChecking=no", "-o",
         "UserKnownHostsFile=/dev/null", "-o", "PreferredAuthentications=keyboard-interactive",
         "-o", "NumberOfPasswordPrompts=1", "-o", "IdentityAgent=none", "-p",
         std::to_string(server.port), server.user + "@" + server.host, "true"},
        {"SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force", "FIRST=" + server.password,
         "SECOND=" + second});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exit_code == 0, second == server.password) << result->output;
    EXPECT_NE(result->output.find("num_prompts 2"), std::string::npos);
    EXPECT_NE(result->output.find(server.fingerprint()), std::string::npos);
  }
  // The server records each attempt's answers in order. Only the first pair was right, so exactly
  // one login succeeded.
  EXPECT_EQ(server.responses(),
            (std::vector<std::vector<std::string>>{{server.password, server.password},
                                                   {server.password, "nope"}}));
  EXPECT_EQ(server.logins(), 1);
}

TEST_F(RigFixture, JumpHostForwardsToTheTarget) {
  VORPEX_RIG_START(jump, Sshd::start(SshdOptions{.name = "jump"}));
  VORPEX_RIG_START(target, Sshd::start());
  auto options = key_options(target.keys.ed25519);
  // The ProxyCommand runs a second ssh to the jump host. -W connects its stdio to the target's
  // %h:%p, using the same key options.
  std::string proxy =
      "/usr/bin/ssh -F none -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null";
  for (const auto& o : options) proxy += " " + o;
  proxy += fmt::format(" -p {} -W %h:%p {}@127.0.0.1", jump.port, jump.user);
  options.insert(options.end(), {"-o", "ProxyCommand=" + proxy});
  EXPECT_EQ(run_ssh(target, options), 0);
  EXPECT_TRUE(jump.log_contains("Accepted publickey"));
  EXPECT_TRUE(target.wait_for_log("Accepted publickey"));
}

struct ProxyCase {
  const char* name;
  bool proxy_authenticates;
  const char* credentials;  // "" sends none; "good" the proxy's own
  const char* expect;       // the start of the answer
};

TEST_F(RigFixture, HttpProxyConnectsToSshdWithAndWithoutCredentials) {
  VORPEX_RIG_START(sshd, Sshd::start());
  VORPEX_RIG_START(guarded, HttpProxy::start());
  VORPEX_RIG_START(open, HttpProxy::start(ProxyOptions{.authenticate = false}));
  const ProxyCase cases[] = {
      {"credentials", true, "good", "HTTP/1.0 200"},
      {"no credentials", true, "", "HTTP/1.0 407"},
      // tinyproxy answers wrong credentials with 401, not 407.
      {"wrong credentials", true, "proxyuser:wrong", "HTTP/1.0 401"},
      {"open proxy", false, "", "HTTP/1.0 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpProxy& proxy = c.proxy_authenticates ? guarded : open;
    Socket s(proxy.port);
    ASSERT_TRUE(s.connected());
    std::string request =
        fmt::format("CONNECT 127.0.0.1:{0} HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\n", sshd.port);
    const std::string credentials =
        std::string(c.credentials) == "good" ? proxy.user + ":" + proxy.password : c.credentials;
    if (!credentials.empty())
      request += "Proxy-Authorization: Basic " + base64(credentials) + "\r\n";
    // The blank line ends the CONNECT request. On 200 the tunnel is open, so sshd's banner is the
    // next line.
    s.send(request + "\r\n");
    const auto head = s.read_until("\r\n\r\n");
    EXPECT_TRUE(head.starts_with(c.expect)) << head;
    if (head.starts_with("HTTP/1.0 200")) {
      EXPECT_TRUE(s.read_until("\n").starts_with("SSH-2.0-OpenSSH"));
    }
  }
}

TEST_F(RigFixture, SocksProxyConnectsToSshdWithAndWithoutCredentials) {
  VORPEX_RIG_START(sshd, Sshd::start());
  VORPEX_RIG_START(guarded, SocksProxy::start());
  VORPEX_RIG_START(open, SocksProxy::start(ProxyOptions{.authenticate = false}));
  struct Case {
    const char* name;
    const SocksProxy& proxy;
    std::string user;  // empty: offer no-authentication only
    std::string password;
    char method_chosen;  // '\xff' when the proxy refuses every offered method
    char auth_status;
  };
  const Case cases[] = {
      {"credentials", guarded, guarded.user, guarded.password, 2, 0},
      {"no credentials", guarded, "", "", '\xff', 0},
      {"wrong password", guarded, guarded.user, "wrong", 2, 1},
      {"open proxy", open, "", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Socket s(c.proxy.port);
    ASSERT_TRUE(s.connected());
    // SOCKS5 greeting with one method offered: 0 for no authentication, or 2 for username and
    // password.
    s.send(std::string{5, 1, c.user.empty() ? char{0} : char{2}});
    // The proxy replies with its version and the method it chose; '\xff' means it refused every
    // method offered.
    ASSERT_EQ(s.read_exact(2), (std::string{5, c.method_chosen}));
    if (c.method_chosen == '\xff') continue;
    if (!c.user.empty()) {
      // Username/password subnegotiation: version 1, then the user and the password, each preceded
      // by a length byte. A status byte of 0 means success.
      s.send(std::string{1, static_cast<char>(c.user.size())} + c.user +
             static_cast<char>(c.password.size()) + c.password);
      const auto status = s.read_exact(2);
      ASSERT_EQ(status.size(), 2u);
      EXPECT_EQ(status[1] == 0, c.auth_status == 0);
      if (status[1] != 0) continue;
    }
    s.send(std::string{5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(sshd.port >> 8),
                       static_cast<char>(sshd.port & 0xff)});
    // An IPv4 reply takes 10 bytes: version, reply code, a reserved byte, the address type, a
    // 4-byte address and a 2-byte port.
    const auto reply = s.read_exact(10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], 0) << "SOCKS reply code";
    EXPECT_TRUE(s.read_until("\n").starts_with("SSH-2.0-OpenSSH"));
  }
}

TEST_F(RigFixture, AgentListsKeysInTheOrderAddedAndSignsLogins) {
  VORPEX_RIG_START(sshd, Sshd::start());
  const auto& k = sshd.keys;
  VORPEX_RIG_START(agent,
                   Agent::start({k.strangers[0], k.strangers[1], k.ed25519, k.ed25519_encrypted}));
  auto listed = agent.list();
  ASSERT_TRUE(listed) << listed.error();
  std::istringstream lines(*listed);
  std::vector<std::string> fingerprints;
  // Each listed line starts with the bit count and then the fingerprint, and the rest is skipped.
  for (std::string bits, fingerprint, rest;
       lines >> bits >> fingerprint && std::getline(lines, rest);) {
    fingerprints.push_back(fingerprint);
  }
  EXPECT_EQ(fingerprints,
            (std::vector<std::string>{k.strangers[0].fingerprint, k.strangers[1].fingerprint,
                                      k.ed25519.fingerprint, k.ed25519_encrypted.fingerprint}));
  // Only the agent's keys are available here. The log check below proves the login used the
  // ed25519 key after the two strangers were offered.
  EXPECT_EQ(run_ssh(sshd, {"-o", "BatchMode=yes", "-o", "PreferredAuthentications=publickey", "-o",
                           "IdentityAgent=" + agent.socket.string()}),
            0);
  EXPECT_TRUE(
      logged(sshd, "Accepted publickey for vorpextest from 127.0.0.1", k.ed25519.fingerprint));
}

TEST_F(RigFixture, RelayForwardsClosesResetsAndBlackholes) {
  // The target is a socket of the test itself, so both ends of every stream are visible.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // Wrapping the listener in a Socket closes it when the test ends.
  Socket listening(listener);
  VORPEX_RIG_START(relay, Relay::start("127.0.0.1", ntohs(addr.sin_port)));

  Socket client(relay.port);
  ASSERT_TRUE(client.connected());
  // The relay connected upstream while accepting the client, so this accept4 returns the relay's
  // side of the stream.
  Socket server(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  client.send("ping");
  EXPECT_EQ(server.next(2s), "ping");
  server.send("pong");
  EXPECT_EQ(client.next(2s), "pong");
  EXPECT_EQ(relay.accepted(), 1);
  EXPECT_EQ(relay.open(), 1);

  // For the next 300 ms neither peer receives anything. After resume, each gets its bytes intact.
  relay.blackhole();
  client.send("held");
  server.send("back");
  EXPECT_EQ(server.next(300ms), "<nothing>");
  EXPECT_EQ(client.next(300ms), "<nothing>");
  relay.resume();
  EXPECT_EQ(server.next(2s), "held");
  EXPECT_EQ(client.next(2s), "back");

  relay.close_all();
  EXPECT_EQ(client.next(2s), "");
  EXPECT_EQ(server.next(2s), "");
  // Already 0 here, because the loop updates open before control returns.
  EXPECT_EQ(relay.open(), 0);

  Socket client2(relay.port);
  Socket server2(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  client2.send("x");
  EXPECT_EQ(server2.next(2s), "x");
  // The RST reaches both peers, and recv fails with ECONNRESET on each. accepted still counts both
  // connections.
  relay.reset_all();
  EXPECT_EQ(client2.next(2s), "<reset>");
  EXPECT_EQ(server2.next(2s), "<reset>");
  EXPECT_EQ(relay.accepted(), 2);
}

}  // namespace
}  // namespace vorpex::rig
