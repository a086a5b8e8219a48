// The agent pieces against a real ssh-agent and sshd from the rig, driving libssh's own agent
// authentication through the one-identity agent, and against agents that misbehave: one that
// never answers and ones whose replies are malformed.
#include "ssh/identity_agent.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "rig/gtest.hpp"
#include "unit/ssh/agent_seam.hpp"

namespace vorpex::ssh {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Points SSH_AUTH_SOCK somewhere (or nowhere) for one scope.
class AuthSock {
 public:
  // Saves any current SSH_AUTH_SOCK before changing it, so the destructor can put back exactly
  // what the process had, including its absence.
  explicit AuthSock(const std::optional<std::string>& path) {
    if (const char* old = std::getenv("SSH_AUTH_SOCK")) old_ = old;
    if (path) ::setenv("SSH_AUTH_SOCK", path->c_str(), 1);
    else ::unsetenv("SSH_AUTH_SOCK");
  }
  // Restores the saved value, or unsets the variable when none was set at construction, so each
  // loop iteration in ListingFailuresAreAuthenticationErrors hands the next one the original
  // environment.
  ~AuthSock() {
    if (old_) ::setenv("SSH_AUTH_SOCK", old_->c_str(), 1);
    else ::unsetenv("SSH_AUTH_SOCK");
  }

 private:
  // Empty when SSH_AUTH_SOCK was unset at construction.
  std::optional<std::string> old_;
};

// Reads the public key file as "algorithm base64" and decodes the second word, the same
// wire-format blob the agent reports for that key. A decode failure is recorded as a test failure
// and yields an empty blob, so later comparisons fail rather than crash.
Bytes public_blob(const rig::KeyFile& key) {
  std::ifstream in(key.public_key);
  std::string algorithm, base64_blob;
  in >> algorithm >> base64_blob;
  auto blob = base64::decode(base64_blob);
  EXPECT_TRUE(blob) << key.public_key;
  return blob.value_or(Bytes{});
}

// Builds the fingerprint as ssh-add -l prints it, so listed keys can be compared with its output
// string for string.
std::string fingerprint(ByteView blob) { return "SHA256:" + base64::encode(crypto::sha256(blob), false); }

// Loops because one send may take only part of the data. It stops silently on an error or a closed
// peer, leaving the reader to notice a short reply. MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE in the test process.
void send_all(int fd, ByteView data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data = data.subspan(static_cast<std::size_t>(n));
  }
}

// Reads exactly `n` bytes; fewer when the peer closes or nothing comes for `patience`.
Bytes read_exact(int fd, std::size_t n, std::chrono::milliseconds patience = 10s) {
  Bytes out(n);
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    // The patience applies to each wait, not to the whole read. A timeout (0) or an error (-1)
    // ends the read with whatever has arrived.
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) break;
    const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    // Zero means the peer closed. The result is then shorter than n, and callers detect that by
    // its size.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  // Shrinks the buffer to what actually arrived, so a short result signals a close or a timeout.
  out.resize(got);
  return out;
}

// One request in agent framing on `fd`, and the body of the framed reply (empty if none).
Bytes talk(int fd, ByteView body) {
  // agent::frame prefixes the body with the length header the agent protocol puts before each
  // message.
  send_all(fd, agent::frame(body));
  const Bytes header = read_exact(fd, 4);
  // A missing or partial header means there is no reply, so the result is an empty body.
  if (header.size() != 4) return {};
  // frame_length can reject a header by returning an empty optional. The result is then an empty
  // body.
  auto length = agent::frame_length(header);
  if (!length) return {};
  // The body can still come back shorter than announced if the peer closes early.
  return read_exact(fd, *length);
}

// A unix socket standing in for the user's agent. It reads each connection's first request
// and answers with `reply` verbatim, or with nothing at all, keeping the connection open.
class FakeAgent {
 public:
  // mkdtemp makes a fresh directory, so separate fakes never share a socket path. The socket is
  // bound and listening before the thread starts, so a client that connects right after
  // construction is queued rather than refused.
  explicit FakeAgent(std::optional<Bytes> reply) : reply_(std::move(reply)) {
    char dir[] = "/tmp/vorpex-fake-agent-XXXXXX";
    EXPECT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/agent.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path. The zero-initialised last byte stays as the
    // terminator.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // Sets stop_ first. serve's waits poll in 20 ms slices and check the flag, so join returns
  // promptly even if no client ever connected. held_ is read only after the join, because serve
  // appends to it.
  ~FakeAgent() {
    stop_ = true;
    thread_.join();
    // Connections stay open until here, so a silent fake keeps its clients waiting instead of
    // giving them end of stream.
    for (int fd : held_) ::close(fd);
    ::close(listener_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }

  const std::string& path() const { return path_; }
  int requests() const { return requests_; }

 private:
  // Polls in 20 ms slices rather than blocking, so the destructor's stop_ is seen quickly. Returns
  // false only when stopping.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // True once the 4-byte header and at least the announced number of body bytes have arrived. A
  // header that frame_length rejects never counts as whole, so reading then goes on until the
  // client stops sending.
  static bool whole_frame(const Bytes& received) {
    if (received.size() < 4) return false;
    auto length = agent::frame_length(ByteView(received).first(4));
    return length && received.size() >= 4 + *length;
  }

  // Serves one connection at a time on its own thread: accept it, read until one whole framed
  // request or a close, count it, then answer or stay silent.
  void serve() {
    while (wait_readable(listener_)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is skipped and the loop waits for the next one.
      if (fd < 0) continue;
      held_.push_back(fd);
      Bytes request;
      std::uint8_t chunk[4096];
      while (wait_readable(fd)) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.insert(request.end(), chunk, chunk + n);
        if (whole_frame(request)) break;
      }
      // Counted even when the request was cut short, so a test can see that something reached the
      // agent.
      ++requests_;
      if (reply_) {
        // The reply is sent exactly as given, unframed, so cases can break the framing. SHUT_WR
        // then gives the client end of stream while the descriptor stays held.
        send_all(fd, *reply_);
        ::shutdown(fd, SHUT_WR);
      }
    }
  }

  std::optional<Bytes> reply_;
  std::string dir_;
  std::string path_;
  int listener_ = -1;
  std::vector<int> held_;
  std::atomic<bool> stop_{false};
  // Atomic because the serving thread increments it while the test thread reads it through
  // requests().
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A blocking libssh client that authenticates through the agent socket `agent_fd` only,
// lending it to the session for the one call as the IdentityAgent's contract says.
int offer_through_agent(const rig::Sshd& sshd, int agent_fd) {
  // Each call builds and frees its own session, so cases against the same sshd share no client
  // state.
  ssh_session session = ssh_new();
  const int port = sshd.port;
  const bool no = false;
  ssh_options_set(session, SSH_OPTIONS_HOST, sshd.host.c_str());
  ssh_options_set(session, SSH_OPTIONS_PORT, &port);
  ssh_options_set(session, SSH_OPTIONS_USER, sshd.user.c_str());
  // Keeps the machine's ssh config files out, so only the options set here apply.
  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
  // Both known-hosts paths point at /dev/null, so no stored host keys from the machine are read.
  ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  // Stays an error when the connection fails, and that failure is reported as well.
  int rc = SSH_AUTH_ERROR;
  if (ssh_connect(session) == SSH_OK) {
    // The socket is lent only after connecting and taken back before disconnect and free. The
    // LibsshAgentSocket test shows a session closes the socket it holds when freed, and this
    // descriptor belongs to the IdentityAgent.
    ssh_set_agent_socket(session, agent_fd);
    rc = ssh_userauth_agent(session, nullptr);
    ssh_set_agent_socket(session, SSH_INVALID_SOCKET);
    ssh_disconnect(session);
  } else {
    ADD_FAILURE() << "ssh_connect: " << ssh_get_error(session);
  }
  ssh_free(session);
  return rc;
}

// Signs fixed placeholder data with the identity's own key blob. Only the key in the request
// matters to the one-identity agent's decision.
Bytes sign_request_for(const AgentIdentity& identity) {
  return agent::sign_request({identity.key_blob, Bytes{'s', 'e', 's', 's', 'i', 'o', 'n'}, 0});
}

using IdentityAgentTest = rig::RigTest;

TEST_F(IdentityAgentTest, ListsIdentitiesInTheAgentsOrder) {
  auto keys = rig::client_keys();
  ASSERT_TRUE(keys) << keys.error();
  // Strangers are interleaved with the real keys, so a listing that sorted or grouped keys fails
  // the index-by-index comparison below.
  const std::vector<rig::KeyFile> loaded = {keys->strangers[1], keys->rsa, keys->ed25519, keys->strangers[0],
                                            keys->ecdsa};
  VORPEX_RIG_START(agent, rig::Agent::start(loaded));
  AuthSock env(agent.socket.string());

  auto listed = list_agent_identities(Clock::now() + 5s);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), loaded.size());
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    EXPECT_EQ((*listed)[i].key_blob, public_blob(loaded[i])) << "identity " << i;
    // None of the loaded rig keys is a certificate, so each must be reported as a plain key.
    EXPECT_FALSE(is_certificate((*listed)[i]));
  }

  // The same keys, fingerprints and comments as `ssh-add -l` shows, line by line.
  auto shown = agent.list();
  ASSERT_TRUE(shown) << shown.error();
  std::istringstream lines(*shown);
  std::size_t i = 0;
  // Each ssh-add -l line is "bits fingerprint comment (type)". The first two words are read with
  // >>, and getline then takes the rest of the line, starting with its leading space.
  for (std::string bits, print, rest; lines >> bits >> print && std::getline(lines, rest); ++i) {
    ASSERT_LT(i, listed->size());
    EXPECT_EQ(fingerprint((*listed)[i].key_blob), print);
    // Drops that leading space and the trailing " (type)". For example, " key one (ED25519)"
    // yields "key one".
    const std::string comment = rest.substr(1, rest.rfind(" (") - 1);
    EXPECT_EQ((*listed)[i].comment, comment);
  }
  // The counts must match both ways: the listing holds no identity that ssh-add does not show.
  EXPECT_EQ(i, listed->size());
}

TEST_F(IdentityAgentTest, ListingFailuresAreAuthenticationErrors) {
  VORPEX_RIG_START(empty, rig::Agent::start({}));
  struct Case {
    const char* what;
    std::optional<std::string> auth_sock;
    std::string detail_prefix;
  };
  // Only the prefix of each detail is compared, so the message may carry more after it.
  const Case cases[] = {
      {"agent without keys", empty.socket.string(), "SSH Agent 中没有可用的密钥，请先执行 ssh-add"},
      {"no agent at the path", "/run/vorpex-rig/no-such-agent.sock", "SSH Agent 读取密钥失败: /run/vorpex-rig/no-such-agent.sock 上没有代理在监听"},
      {"no SSH_AUTH_SOCK", std::nullopt, "SSH Agent 读取密钥失败: 未设置 SSH_AUTH_SOCK"},
  };
  for (const auto& c : cases) {
    AuthSock env(c.auth_sock);
    auto listed = list_agent_identities(Clock::now() + 5s);
    ASSERT_FALSE(listed) << c.what;
    EXPECT_EQ(listed.error().kind, AppError::Kind::authentication) << c.what;
    EXPECT_TRUE(listed.error().detail.starts_with(c.detail_prefix)) << c.what << ": " << listed.error().detail;
  }
}

// libssh offers through the one-identity agent that key alone: the authorised third key
// logs in, the strangers do not (the real agent holds all of them, so a leak to the others
// would log in too), and an RSA key signs with the SHA-2 hash OpenSSH insists on.
TEST_F(IdentityAgentTest, LibsshOffersExactlyTheOneIdentity) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  const auto& k = sshd.keys;
  // Given the agent's order checked above, indexes 0 and 1 are strangers, 2 is ed25519 and 3 is
  // rsa, which the cases below depend on.
  VORPEX_RIG_START(agent, rig::Agent::start({k.strangers[0], k.strangers[1], k.ed25519, k.rsa}));
  AuthSock env(agent.socket.string());
  auto identities = list_agent_identities(Clock::now() + 5s);
  ASSERT_TRUE(identities) << identities.error().display();
  ASSERT_EQ(identities->size(), 4u);

  struct Case {
    std::size_t index;
    int expected;
  };
  for (const Case c : {Case{0, SSH_AUTH_DENIED}, Case{1, SSH_AUTH_DENIED}, Case{2, SSH_AUTH_SUCCESS},
                       Case{3, SSH_AUTH_SUCCESS}}) {
    // A fresh one-identity agent for each case, destroyed at the end of the loop body.
    auto started = IdentityAgent::start((*identities)[c.index], Clock::now() + 20s);
    ASSERT_TRUE(started) << started.error().display();
    auto& one = **started;

    // Asked directly, before libssh ever talks to it, the agent must list only the chosen key.
    auto listed = agent::parse_identities_answer(talk(one.client_fd(), agent::request_identities()));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, std::vector<AgentIdentity>{(*identities)[c.index]});

    EXPECT_EQ(offer_through_agent(sshd, one.client_fd()), c.expected) << "identity " << c.index;
    EXPECT_EQ(one.sign_failure(), std::nullopt) << "identity " << c.index;
  }
  // The sshd log must name the RSA key's fingerprint, which shows the index 3 login used that key.
  EXPECT_TRUE(sshd.wait_for_log(k.rsa.fingerprint));
}

TEST_F(IdentityAgentTest, SignsOnlyForItsOwnIdentity) {
  auto keys = rig::client_keys();
  ASSERT_TRUE(keys) << keys.error();
  VORPEX_RIG_START(agent, rig::Agent::start({keys->ed25519, keys->ecdsa}));
  AuthSock env(agent.socket.string());
  auto identities = list_agent_identities(Clock::now() + 5s);
  ASSERT_TRUE(identities) << identities.error().display();

  // Bound to the first listed identity, which is ed25519 given the load order.
  auto started = IdentityAgent::start((*identities)[0], Clock::now() + 10s);
  ASSERT_TRUE(started);
  const int fd = (*started)->client_fd();
  // A request for its own key goes through to the real agent and yields a signature that parses.
  auto signature = agent::parse_sign_response(talk(fd, sign_request_for((*identities)[0])));
  ASSERT_TRUE(signature) << signature.error();

  // A request for the second key gets a failure message instead of a signature, and sign_failure
  // records why.
  EXPECT_EQ(talk(fd, sign_request_for((*identities)[1])), agent::failure());
  EXPECT_EQ((*started)->sign_failure(), "请求用另一把密钥签名");
  // A body that is not a sign request is also answered with failure.
  EXPECT_EQ(talk(fd, Bytes{27}), agent::failure()) << "other requests are refused";
}

// libssh 0.10 closes the agent socket it holds when the session is freed, and forgets
// without closing one that a later ssh_set_agent_socket replaced; taking the socket back
// with SSH_INVALID_SOCKET keeps it ours.
TEST(LibsshAgentSocket, SessionClosesOnlyTheSocketItHoldsAtFree) {
  struct Case {
    const char* what;
    bool take_back;
    bool replace;
    bool closed_by_libssh;
  };
  const Case cases[] = {
      {"held at free", false, false, true},
      {"taken back", true, false, false},
      {"replaced by another", false, true, false},
  };
  for (const auto& c : cases) {
    int pair[2];
    // Per case, pair[0] is the descriptor watched and other[0] is the replacement. Their peers
    // keep each pair alive until closed at the end of the iteration.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int other[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    ssh_session session = ssh_new();
    ASSERT_EQ(ssh_set_agent_socket(session, pair[0]), SSH_OK);
    if (c.take_back) ssh_set_agent_socket(session, SSH_INVALID_SOCKET);
    if (c.replace) ssh_set_agent_socket(session, other[0]);
    ssh_free(session);
    // F_GETFD failing with EBADF means the descriptor number is no longer open, so ssh_free closed
    // it.
    const bool closed = ::fcntl(pair[0], F_GETFD) == -1 && errno == EBADF;
    EXPECT_EQ(closed, c.closed_by_libssh) << c.what;
    if (!closed) ::close(pair[0]);
    // In the replace case other[0] was the socket held at free, which the first case shows
    // ssh_free closes, so it is not closed again here.
    if (!c.replace) ::close(other[0]);
    ::close(pair[1]);
    ::close(other[1]);
  }
}

// An agent that accepts and never answers: listing fails at the deadline, a pending signature
// is refused at the deadline, and destroying the one-identity agent does not wait for it.
TEST(SilentAgent, DeadlinesAndDestructionEndTheWait) {
  // With no reply, the fake reads requests but never answers, and keeps each connection open.
  FakeAgent silent(std::nullopt);
  AuthSock env(silent.path());
  // The blob is only the length-prefixed algorithm name, with no key material. The fakes never
  // parse requests, so the blob only has to match between the identity and its sign requests.
  const AgentIdentity identity{Bytes{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9'}, "k"};

  auto begun = Clock::now();
  auto listed = list_agent_identities(begun + 300ms);
  auto took = Clock::now() - begun;
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().detail, "SSH Agent 读取密钥失败: 代理没有及时回应");
  // The lower bound shows the listing waited until its deadline. The upper bound shows it gave up
  // there and not at some longer timeout.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);

  {
    begun = Clock::now();
    auto started = IdentityAgent::start(identity, begun + 300ms);
    ASSERT_TRUE(started);
    EXPECT_EQ(talk((*started)->client_fd(), sign_request_for(identity)), agent::failure());
    took = Clock::now() - begun;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ((*started)->sign_failure(), "代理没有及时回应");
    // Once past its deadline, the agent keeps refusing instead of waiting again.
    EXPECT_EQ(talk((*started)->client_fd(), sign_request_for(identity)), agent::failure()) << "after the deadline";
  }

  // A 60 s deadline, so below only destruction, not the deadline, can end the pending wait.
  auto started = IdentityAgent::start(identity, Clock::now() + 60s);
  ASSERT_TRUE(started);
  const int requests_before = silent.requests();
  send_all((*started)->client_fd(), agent::frame(sign_request_for(identity)));
  // Polls every 5 ms for up to 5 s until the fake has counted the forwarded request, so the reset
  // happens while a forward is truly pending.
  for (auto until = Clock::now() + 5s; silent.requests() == requests_before && Clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  ASSERT_GT(silent.requests(), requests_before) << "the request never reached the agent";
  begun = Clock::now();
  started->reset();
  // Destruction must not wait out the 60 s deadline for the silent agent.
  EXPECT_LT(Clock::now() - begun, 500ms);
}

// Replies no agent would send: both the listing and a forwarded signature fail cleanly.
TEST(MalformedAgent, RepliesAreRefused) {
  // Joins the parts into one raw reply, which FakeAgent sends unframed.
  auto wire = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes huge_header{0x00, 0x10, 0x00, 0x00};  // announces 1 MiB
  struct Case {
    const char* what;
    Bytes reply;
  };
  // The first five cases break the framing itself. The last three are framed correctly, but their
  // bodies are not an acceptable answer.
  const Case cases[] = {
      {"closes without answering", {}},
      {"announces more than an agent may send", wire({huge_header, Bytes(64, 0)})},
      {"empty message", Bytes{0, 0, 0, 0}},
      {"closes inside the header", Bytes{0, 0}},
      {"closes inside the body", wire({Bytes{0, 0, 0, 100}, Bytes{12, 0, 0}})},
      {"failure", agent::frame(agent::failure())},
      {"count beyond the body", agent::frame(Bytes{12, 0, 0, 0, 9, 0, 0, 0, 0})},
      {"trailing bytes", agent::frame(Bytes{12, 0, 0, 0, 0, 1})},
  };
  const AgentIdentity identity{Bytes{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9'}, "k"};
  for (const auto& c : cases) {
    // A fresh fake for each case. It gives the same reply to the listing and to the forwarded sign
    // request, once per connection.
    FakeAgent fake(c.reply);
    AuthSock env(fake.path());
    auto listed = list_agent_identities(Clock::now() + 5s);
    ASSERT_FALSE(listed) << c.what;
    // Only the common prefix is checked, because the rest of the detail differs per case.
    EXPECT_TRUE(listed.error().detail.starts_with("SSH Agent 读取密钥失败: ")) << c.what;

    auto started = IdentityAgent::start(identity, Clock::now() + 5s);
    ASSERT_TRUE(started);
    EXPECT_EQ(talk((*started)->client_fd(), sign_request_for(identity)), agent::failure()) << c.what;
    // Any recorded reason is accepted, because the wording differs per case.
    EXPECT_TRUE((*started)->sign_failure()) << c.what;
  }
}

}  // namespace
}  // namespace vorpex::ssh
