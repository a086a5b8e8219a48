// One scripted session through the real program with every log line switched on, using
// every kind of secret it holds: a host password (through an HTTP proxy with its own
// password), a key passphrase, keyboard-interactive answers, and the sudo password of an
// elevated save (also typed at sudo's prompt in a terminal, as a user would). Afterwards no
// secret may be found, as its bytes, its Base64 or its hex, in the program's standard error
// (its log and any crash report), its data and configuration folders (the database with its
// WAL and shared-memory files), the exports, the command history, the audit rows, the
// server's process list while the session ran, or the servers' logs.
//
// The program itself is run, not the libraries in this process: only its standard error
// shows what it logs from start to exit, and only its own folders show what it writes.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "rig/gtest.hpp"
#include "rig/page_client.hpp"
#include "rig/rig.hpp"
#include "rig/sudo.hpp"

namespace vorpex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Secret {
  std::string kind;
  std::string value;
};

// How a secret could appear: as it is, in hex, and in Base64 at each of the three byte
// alignments it could have inside a longer encoded text (a Basic credential, a JSON header),
// keeping only the characters that depend on the secret's bytes alone.
std::vector<std::pair<std::string, std::string>> forms(const std::string& secret) {
  std::vector<std::pair<std::string, std::string>> out{{"bytes", secret},
                                                       {"hex", crypto::hex(as_bytes(secret))}};
  std::string upper = out.back().second;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out.emplace_back("HEX", upper);
  for (std::size_t shift = 0; shift < 3; ++shift) {
    const std::string padded = std::string(shift, '\0') + secret;
    std::string encoded = base64::encode(as_bytes(padded));
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    const std::size_t head = (shift * 8 + 5) / 6;
    // The last character may share bits with whatever byte follows the secret.
    out.emplace_back(fmt::format("base64+{}", shift), encoded.substr(head, encoded.size() - head - 1));
  }
  return out;
}

class Scanner {
 public:
  explicit Scanner(std::vector<Secret> secrets) : secrets_(std::move(secrets)) {}

  void scan(const std::string& place, std::string_view text) {
    ++places_;
    for (const auto& secret : secrets_)
      for (const auto& [form, needle] : forms(secret.value))
        if (text.find(needle) != std::string_view::npos) hits_.push_back(fmt::format("{}: {} ({})", place, secret.kind, form));
  }
  void scan_tree(const fs::path& root) {
    if (!fs::exists(root)) return;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) scan(e.path().string(), slurp(e.path()));
  }
  const std::vector<std::string>& hits() const { return hits_; }
  int places() const { return places_; }

 private:
  std::vector<Secret> secrets_;
  std::vector<std::string> hits_;
  int places_ = 0;
};

// Every command line on this machine, sampled until stopped: the servers run here, so this
// is the server's process list too.
class ProcessWatch {
 public:
  ProcessWatch() : thread_([this] { run(); }) {}
  ~ProcessWatch() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int samples() const { return samples_; }

 private:
  void run() {
    while (!stop_) {
      auto ps = rig::run_command({"/bin/ps", "-eo", "pid,user,args", "-ww"});
      if (ps) {
        std::lock_guard lock(mutex_);
        seen_ += ps->output;
        ++samples_;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  std::mutex mutex_;
  std::string seen_;
  std::atomic<int> samples_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The program serving on a free port, everything it prints in `output`.
struct Served {
  rig::Process process;
  std::uint16_t port = 0;
  std::string token;
};

Served serve(const fs::path& dir, const fs::path& output) {
  auto process = rig::Process::spawn({{VORPEX_BINARY, "--serve", "--port", "0"},
                                      {"VORPEX_LOG=trace", "VORPEX_KEY_STORE=keyfile",
                                       "VORPEX_DATA_DIR=" + (dir / "data").string(),
                                       "XDG_CONFIG_HOME=" + (dir / "config").string(), "HOME=" + dir.string()},
                                      output});
  if (!process) throw std::runtime_error(process.error());
  static const std::regex url(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9A-Za-z_-]+))");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const auto text = slurp(output);
    if (std::smatch m; std::regex_search(text, m, url))
      return {std::move(*process), static_cast<std::uint16_t>(std::stoi(m[1])), m[2]};
    if (std::chrono::steady_clock::now() > deadline || !process->running())
      throw std::runtime_error("vorpex did not start serving: " + text);
    std::this_thread::sleep_for(20ms);
  }
}

class SecretScanTest : public rig::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    if (IsSkipped()) return;
    std::string dir = (fs::temp_directory_path() / "vorpex-secret-scan-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    root_dir_ = fmt::format("/srv/vorpex-secret-scan-{}", ::getpid());
    fs::remove_all(root_dir_);
    fs::create_directories(root_dir_);
    fs::permissions(root_dir_, fs::perms(0755));
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
    if (!root_dir_.empty()) fs::remove_all(root_dir_);
  }

  fs::path dir_;
  fs::path root_dir_;
};

json::object host_input(std::string alias, std::uint16_t port, const std::string& user) {
  return {{"alias", std::move(alias)}, {"address", "127.0.0.1"}, {"port", port}, {"username", user}};
}

std::int64_t save_host(rig::Page& page, json::object input, const std::string& fingerprint) {
  const auto port = input.at("port").to_number<std::int64_t>();
  const auto id = page.call("save_host", {{"input", std::move(input)}, {"id", nullptr}}).as_int64();
  page.call("trust_host_key",
            {{"host", "127.0.0.1"}, {"port", port}, {"algo", "ssh-ed25519"}, {"fingerprint", fingerprint}});
  return id;
}

// Connects `host` as `session` with a terminal whose output comes on a new channel.
std::int64_t connect(rig::Page& page, std::int64_t host, const std::string& session) {
  const auto channel = page.open_channel();
  const auto reply = page.call("connect_host", {{"hostId", host}, {"sessionId", session}, {"channel", channel}});
  if (reply.at("status") != "connected") throw std::runtime_error(json::serialize(reply));
  return channel;
}

// Runs `line` in the session's shell and waits for the marker it prints after it.
void run_in_shell(rig::Page& page, const std::string& session, std::int64_t channel, const std::string& line) {
  static int serial = 0;
  const auto marker = fmt::format("done-{}", 7000 + ++serial);
  page.write(session, fmt::format("{}; echo done-$((7000+{}))\r", line, serial));
  page.read_until(channel, marker);
}

TEST_F(SecretScanTest, NoSecretLeavesTheProgramInAnyForm) {
  auto sudo_user = rig::sudo_password_user();
  ASSERT_TRUE(sudo_user) << sudo_user.error();
  auto rules = rig::SudoRules::install();
  if (!rules) GTEST_SKIP() << rules.error();
  const std::vector<std::string> verbose{"LogLevel DEBUG3", fmt::format("AllowUsers {}", sudo_user->name)};
  VORPEX_RIG_START(sshd, rig::Sshd::start({.extra_config = verbose}));
  VORPEX_RIG_START(kbd, rig::Sshd::start({.auth = rig::SshdAuth::keyboard_interactive, .name = "kbd",
                                          .extra_config = {"LogLevel DEBUG3"}}));
  VORPEX_RIG_START(proxy, rig::HttpProxy::start());
  const auto& key = sshd.keys.ed25519_encrypted;
  ASSERT_FALSE(key.passphrase.empty());
  Scanner scanner({{"host password and keyboard-interactive answer", sshd.password},
                   {"key passphrase", key.passphrase},
                   {"proxy password", proxy.password},
                   {"sudo password", sudo_user->password}});
  // The scan finds the forms it claims to: a proxy's Basic credential, a hex dump.
  {
    Scanner probe({{"proxy password", proxy.password}});
    probe.scan("basic", "Proxy-Authorization: Basic " + base64::encode(as_bytes(proxy.user + ":" + proxy.password)));
    probe.scan("hex", "bytes " + crypto::hex(as_bytes("x" + proxy.password + "y")));
    EXPECT_EQ(probe.hits().size(), 2u) << fmt::format("{}", fmt::join(probe.hits(), "\n"));
  }
  const auto target = (root_dir_ / "app.conf").string();
  {
    std::ofstream(target) << "v0\n";
  }

  ProcessWatch watch;
  const auto output = dir_ / "stderr.log";
  auto served = serve(dir_, output);
  rig::Page page(served.port, served.token);

  // The host password through the proxy, with its password.
  auto proxied = host_input("proxied", sshd.port, sshd.user);
  proxied.insert({{"authType", "password"}, {"password", sshd.password}, {"proxyType", "http"},
                  {"proxyHost", proxy.host}, {"proxyPort", proxy.port}, {"proxyUsername", proxy.user},
                  {"proxyPassword", proxy.password}});
  const auto proxied_id = save_host(page, std::move(proxied), sshd.fingerprint());
  auto keyed = host_input("keyed", sshd.port, sshd.user);
  keyed.insert({{"authType", "key"}, {"keyPath", key.private_key.string()}, {"keyPassphrase", key.passphrase}});
  const auto keyed_id = save_host(page, std::move(keyed), sshd.fingerprint());
  // The password is refused and answered again by keyboard-interactive.
  auto kbd_host = host_input("kbd", kbd.port, kbd.user);
  kbd_host.insert({{"authType", "password"}, {"password", kbd.password}});
  const auto kbd_id = save_host(page, std::move(kbd_host), kbd.fingerprint());
  auto sudoer = host_input("sudoer", sshd.port, sudo_user->name);
  sudoer.insert({{"authType", "password"}, {"password", sudo_user->password}});
  const auto sudoer_id = save_host(page, std::move(sudoer), sshd.fingerprint());

  const std::vector<std::pair<std::int64_t, std::string>> hosts{
      {proxied_id, "proxied"}, {keyed_id, "keyed"}, {kbd_id, "kbd"}, {sudoer_id, "sudoer"}};
  std::map<std::string, std::int64_t> channels;
  for (const auto& [id, session] : hosts) {
    channels[session] = connect(page, id, session);
    run_in_shell(page, session, channels[session], "echo hello from $(whoami)");
  }

  // sudo's own prompt in a terminal, answered by typing, as a user would.
  page.write("sudoer", "sudo -k; sudo -p \"pw-$((6*7)):\" true; echo sudo-$?-done\r");
  page.read_until(channels["sudoer"], "pw-42:");
  page.write("sudoer", sudo_user->password + "\r");
  page.read_until(channels["sudoer"], "sudo-0-done");

  // The elevated save, with the password in the save's metadata.
  const auto opened = page.call("editor_open", {{"sessionId", "sudoer"}, {"path", target}});
  const json::object meta{{"sessionId", "sudoer"},
                          {"path", target},
                          {"baseline", opened.at("baseline")},
                          {"force", false},
                          {"elevation", {{"mode", "password"}, {"password", sudo_user->password}}}};
  const auto meta_text = json::serialize(meta);
  const auto saved = rig::post_raw(served.port, served.token, "editor_save",
                                   base64::encode(as_bytes(meta_text)), "v1\n");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_NE(saved.body.find(R"("status":"saved")"), std::string::npos) << saved.body;
  EXPECT_EQ(slurp(target), "v1\n");

  // Command lines the page records, with secrets in the forms the history masks.
  page.call("record_command", {{"hostId", proxied_id},
                               {"command", "mysql --password " + sshd.password + " -e 'select 1'"},
                               {"cwd", "/"}});
  page.call("record_command", {{"hostId", proxied_id},
                               {"command", fmt::format("curl https://{}:{}@example.com/", proxy.user, proxy.password)},
                               {"cwd", "/"}});
  const auto export_dir = dir_ / "exports";
  for (const auto* format : {"json", "ssh"})
    page.call("export_hosts", {{"path", (export_dir / fmt::format("hosts.{}", format)).string()}, {"format", format}});
  scanner.scan("list_hosts", json::serialize(page.call("list_hosts", {{"search", nullptr}})));
  scanner.scan("list_command_history",
               json::serialize(page.call("list_command_history", {{"hostId", nullptr}, {"query", nullptr}, {"limit", 100}})));
  const auto audit = page.call("editor_audit_list", {{"hostId", nullptr}, {"limit", 10}});
  ASSERT_EQ(audit.as_array().size(), 1u) << audit;
  scanner.scan("editor_audit_list", json::serialize(audit));

  // The files while the program still runs: the WAL and shared-memory files are there now.
  EXPECT_TRUE(fs::exists(dir_ / "data" / "vorpex.db-wal"));
  scanner.scan_tree(dir_ / "data");
  for (const auto& [id, session] : hosts) page.call("disconnect_host", {{"sessionId", session}});
  served.process.stop(10s);
  watch.stop();
  ASSERT_GT(watch.samples(), 5);

  scanner.scan("standard error", slurp(output));
  scanner.scan_tree(dir_ / "data");
  scanner.scan_tree(dir_ / "config");
  scanner.scan_tree(export_dir);
  scanner.scan("process list", watch.seen());
  scanner.scan(sshd.log.string(), slurp(sshd.log));
  scanner.scan(kbd.log.string(), slurp(kbd.log));
  for (const auto* system_log : {"/var/log/auth.log", "/var/log/secure", "/var/log/syslog"})
    if (fs::exists(system_log)) scanner.scan(system_log, slurp(system_log));
  EXPECT_TRUE(scanner.hits().empty()) << fmt::format("{}", fmt::join(scanner.hits(), "\n"));
  EXPECT_GE(scanner.places(), 10);
  // The detailed lines really were on, so their silence means something.
  EXPECT_NE(slurp(output).find(" debug "), std::string::npos);
}

}  // namespace
}  // namespace vorpex::test
