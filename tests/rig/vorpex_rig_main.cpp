// vorpex-rig: starts a set of rig servers for the browser end-to-end tests, prints their
// connection facts as one JSON line, then serves relay controls read from standard input
// ("relay close|reset|blackhole|resume") until standard input closes or SIGTERM arrives.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "rig/rig.hpp"

namespace json = boost::json;
using namespace vorpex::rig;

namespace {

// Printed to standard error, with exit code 2, for an unknown argument or a missing "sshd".
constexpr const char* kUsage =
    "usage: vorpex-rig sshd [--jump] [--kbd-only] [--kbd-two-rounds] [--kbd-one-request]\n"
    "                       [--http-proxy] [--socks] [--agent] [--relay]\n"
    "Prints the servers' facts as JSON on one line and runs until standard input closes.\n"
    "With --relay, the input lines \"relay close\", \"relay reset\", \"relay blackhole\" and\n"
    "\"relay resume\" control the relay in front of sshd; each is answered with {\"ok\":true}.\n";

// The JSON shape of one client key as the browser tests read it: the type, both file paths, the
// passphrase and the fingerprint.
json::object key_json(const KeyFile& key) {
  return {{"type", key.type},
          {"privateKey", key.private_key.string()},
          {"publicKey", key.public_key.string()},
          {"passphrase", key.passphrase},
          {"fingerprint", key.fingerprint}};
}

// The top-level fingerprint is the ed25519 one; every host key is listed under hostKeys with its
// own type and fingerprint.
json::object sshd_json(const Sshd& sshd) {
  json::array host_keys;
  for (const auto& key : sshd.host_keys) {
    host_keys.push_back(json::object{{"type", key.type},
                                     {"fingerprint", key.fingerprint},
                                     {"publicKey", key.public_key.string()}});
  }
  return {{"host", sshd.host},
          {"port", sshd.port},
          {"user", sshd.user},
          {"password", sshd.password},
          {"fingerprint", sshd.fingerprint()},
          {"hostKeys", std::move(host_keys)},
          {"log", sshd.log.string()}};
}

// Works for any proxy type that has host, port, user, password and log members.
template <class Proxy>
json::object proxy_json(const Proxy& proxy) {
  return {{"host", proxy.host},
          {"port", proxy.port},
          {"user", proxy.user},
          {"password", proxy.password},
          {"log", proxy.log.string()}};
}

// Turns a failed start into a message on standard error and an empty optional, which main answers
// by returning 1.
template <class T>
std::optional<T> must(Expected<T> launched) {
  if (!launched) {
    std::cerr << "vorpex-rig: " << launched.error() << "\n";
    return std::nullopt;
  }
  return std::move(*launched);
}

// Answers one control line; false for a line it does not know.
bool control(const std::string& line, std::optional<Relay>& relay) {
  // Only lines starting with "relay " are handled, and only when a relay was started; "relay
  // close", for example, gives action "close".
  if (!relay || !line.starts_with("relay ")) return false;
  const auto action = line.substr(6);
  if (action == "close") {
    relay->close_all();
  } else if (action == "reset") {
    relay->reset_all();
  } else if (action == "blackhole") {
    relay->blackhole();
  } else if (action == "resume") {
    relay->resume();
  } else {
    return false;
  }
  return true;
}

// Runs until standard input ends or a terminating signal comes.
void serve(int signals, std::optional<Relay>& relay) {
  // Holds input read but not yet ended by a newline, across reads.
  std::string pending;
  for (;;) {
    // Blocks with no timeout on both standard input and the signal descriptor.
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    // A failed poll, such as one that was interrupted, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    // Checked before input, so a pending signal ends the loop even when input is waiting.
    if (fds[1].revents & POLLIN) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char buffer[512];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input or a read error ends serving.
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    // Handles every complete line in the buffer and keeps a trailing partial line for the next
    // read.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const auto line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.empty()) continue;
      // Each non-empty line gets one answer line, {"ok":true} or {"ok":false,"error":"unknown
      // control: ..."}, flushed by std::endl.
      json::object answer{{"ok", control(line, relay)}};
      if (!answer["ok"].as_bool()) answer["error"] = "unknown control: " + line;
      std::cout << json::serialize(answer) << std::endl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so every thread inherits the mask and a signal can only
  // end the program through the loop below, which stops the servers on its way out.
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, sig);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  // The blocked signals become readable on this descriptor, which serve() polls instead of letting
  // them kill the process.
  const int signals = signalfd(-1, &stop, SFD_CLOEXEC);

  // Arguments are collected into a set, so duplicates merge and their order does not matter.
  std::set<std::string> wanted(argv + 1, argv + argc);
  const std::set<std::string> known{
      "sshd",         "--jump",  "--kbd-only", "--kbd-two-rounds", "--kbd-one-request",
      "--http-proxy", "--socks", "--agent",    "--relay"};
  for (const auto& arg : wanted) {
    if (!known.contains(arg)) {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!wanted.contains("sshd")) {
    std::cerr << kUsage;
    return 2;
  }
  // unavailable() returns a reason when the rig cannot run here; the program then stops with code
  // 2.
  if (auto why = unavailable()) {
    std::cerr << "vorpex-rig: " << *why << "\n";
    return 2;
  }

  // The main server is started first; its client keys feed the key facts and the agent, and the
  // relay forwards to it.
  auto sshd = must(Sshd::start());
  if (!sshd) return 1;
  json::object facts{{"sshd", sshd_json(*sshd)}};
  const auto& keys = sshd->keys;
  // strangers[0] and strangers[1] are the client keys the server refuses.
  facts["keys"] = json::object{
      {"ed25519", key_json(keys.ed25519)},
      {"rsa", key_json(keys.rsa)},
      {"ecdsa", key_json(keys.ecdsa)},
      {"ed25519Encrypted", key_json(keys.ed25519_encrypted)},
      {"strangers", json::array{key_json(keys.strangers[0]), key_json(keys.strangers[1])}}};

  // Each server lives in an optional that stays in scope until main returns, so it keeps running
  // while serve() waits.
  std::optional<Sshd> jump, kbd_only, kbd_two;
  std::optional<KbdintServer> kbd_one;
  std::optional<HttpProxy> http;
  std::optional<SocksProxy> socks;
  std::optional<Agent> agent;
  std::optional<Relay> relay;
  if (wanted.contains("--jump")) {
    // Named "jump" so it gets its own instance directory beside the main server's.
    if (!(jump = must(Sshd::start(SshdOptions{.name = "jump"})))) return 1;
    facts["jump"] = sshd_json(*jump);
  }
  if (wanted.contains("--kbd-only")) {
    if (!(kbd_only = must(Sshd::start(SshdOptions{.auth = SshdAuth::keyboard_interactive}))))
      return 1;
    facts["kbdOnly"] = sshd_json(*kbd_only);
  }
  if (wanted.contains("--kbd-two-rounds")) {
    kbd_two = must(Sshd::start(SshdOptions{.auth = SshdAuth::keyboard_interactive_two_rounds}));
    if (!kbd_two) return 1;
    facts["kbdTwoRounds"] = sshd_json(*kbd_two);
  }
  if (wanted.contains("--kbd-one-request")) {
    if (!(kbd_one = must(KbdintServer::start()))) return 1;
    facts["kbdOneRequest"] = json::object{{"host", kbd_one->host},
                                          {"port", kbd_one->port},
                                          {"user", kbd_one->user},
                                          {"password", kbd_one->password},
                                          {"fingerprint", kbd_one->fingerprint()}};
  }
  if (wanted.contains("--http-proxy")) {
    if (!(http = must(HttpProxy::start()))) return 1;
    facts["httpProxy"] = proxy_json(*http);
  }
  if (wanted.contains("--socks")) {
    if (!(socks = must(SocksProxy::start()))) return 1;
    facts["socksProxy"] = proxy_json(*socks);
  }
  if (wanted.contains("--agent")) {
    // The authorised key comes third, after two the server refuses.
    if (!(agent = must(Agent::start({keys.strangers[0], keys.strangers[1], keys.ed25519}))))
      return 1;
    facts["agent"] = json::object{{"socket", agent->socket.string()}};
  }
  if (wanted.contains("--relay")) {
    // The relay sits in front of the main sshd, and its control lines are handled by serve().
    if (!(relay = must(Relay::start(sshd->host, sshd->port)))) return 1;
    facts["relay"] = json::object{{"host", relay->host}, {"port", relay->port}};
  }

  // The facts are printed only after every requested server has started, as one flushed line, so a
  // reader can parse it at once.
  std::cout << json::serialize(facts) << std::endl;
  // When serve() returns, main returns and the servers are stopped as their objects go.
  serve(signals, relay);
  return 0;
}
