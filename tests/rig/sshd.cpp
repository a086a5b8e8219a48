// Writing an instance's sshd_config, host keys and authorized_keys, and starting sshd until
// it logs that it listens.
#include "rig/sshd.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "rig/user.hpp"
#include "rig/workdir.hpp"

namespace vorpex::rig {
namespace {

// The sshd binary every instance runs, either directly or through the per-instance symlink made
// for the two-round PAM service.
constexpr const char* kSshd = "/usr/sbin/sshd";

// sshd names its PAM service after the program it was started as, so a link called
// "vorpex-rig-kbd2" gets this stack: pam_unix asks "Password: ", pam_stress asks its own
// prompt and stores the answer as the password, which pam_unix then checks again.
constexpr const char* kTwoRoundService = "vorpex-rig-kbd2";
// The PAM stack for kTwoRoundService. install_two_round_service compares it with the file on disk
// and rewrites the file only when the text differs.
constexpr const char* kTwoRoundPam =
    "# Written by the Vorpex test rig: two keyboard-interactive rounds, both the password.\n"
    "auth requisite pam_unix.so\n"
    "auth requisite pam_stress.so\n"
    "auth required pam_unix.so use_first_pass\n"
    "@include common-account\n"
    "@include common-session\n";

// Makes sure /etc/pam.d holds kTwoRoundPam under the service name, then points *program at a
// symlink to sshd inside the instance directory, so launch() starts sshd under that name. *program
// is set before the link is attempted, and a link error is returned as a failure with its message.
Status install_two_round_service(const std::filesystem::path& dir, std::filesystem::path* program) {
  const auto pam = std::filesystem::path("/etc/pam.d") / kTwoRoundService;
  if (read_text(pam) != kTwoRoundPam) {
    if (auto written = write_file(pam, kTwoRoundPam, 0644); !written) return written;
  }
  *program = dir / kTwoRoundService;
  std::error_code ec;
  std::filesystem::create_symlink(kSshd, *program, ec);
  if (ec) return fail(fmt::format("cannot link {}: {}", program->string(), ec.message()));
  return {};
}

// Generates host keys in dir in a fixed order: ed25519, ECDSA P-256, then RSA 3072 only when rsa
// is set. host_keys[0] is therefore ed25519, which the default of Sshd::fingerprint() looks up.
// The first generation that fails ends the loop and returns its error.
Expected<std::vector<HostKey>> make_host_keys(const std::filesystem::path& dir, bool rsa) {
  std::vector<HostKey> keys;
  std::vector<std::pair<const char*, KeyKind>> wanted{
      {"ssh_host_ed25519_key", KeyKind::ed25519},
      {"ssh_host_ecdsa_key", KeyKind::ecdsa256},
  };
  if (rsa) wanted.emplace_back("ssh_host_rsa_key", KeyKind::rsa3072);
  for (const auto& [name, kind] : wanted) {
    auto key = generate_key(dir, name, kind);
    if (!key) return tl::unexpected(key.error());
    // Only the type, both key paths and the fingerprint are kept from the generated key.
    keys.push_back(HostKey{key->type, key->private_key, key->public_key, key->fingerprint});
  }
  return keys;
}

// Writes one public-key line per authorised client key with mode 0600 and then hands the file to
// the test user. StrictModes yes in config_text makes sshd check this file's owner and mode. An
// empty authorised set yields an empty file.
Status write_authorized_keys(const std::filesystem::path& path, const ClientKeys& keys,
                             const TestUser& user) {
  std::string lines;
  for (const auto& key : keys.authorised()) lines += key.public_line() + "\n";
  if (auto written = write_file(path, lines, 0600); !written) return written;
  if (::chown(path.c_str(), user.uid, user.gid) != 0) {
    return fail(
        fmt::format("cannot hand {} to {}: {}", path.string(), user.name, std::strerror(errno)));
  }
  return {};
}

std::string config_text(const Sshd& s, const SshdOptions& options) {
  std::string text;
  for (const auto& line : options.extra_config) text += line + "\n";
  text += fmt::format("ListenAddress 127.0.0.1:{}\n", s.port);
  for (const auto& key : s.host_keys) text += fmt::format("HostKey {}\n", key.private_key.string());
  // Only standard enables public key and password authentication. Both keyboard-interactive modes
  // turn those off and also require keyboard-interactive through AuthenticationMethods.
  const bool standard = options.auth == SshdAuth::standard;
  // PidFile none lets several instances run side by side without a shared pid file. AllowUsers
  // limits logins to the rig's test user, and the AuthorizedKeysFile points at this instance's own
  // file.
  text += fmt::format(
      "PidFile none\n"
      "LogLevel VERBOSE\n"
      "UsePAM yes\n"
      "UseDNS no\n"
      "StrictModes yes\n"
      "PermitRootLogin no\n"
      "AllowUsers {user}\n"
      "AuthorizedKeysFile {keys}\n"
      "PubkeyAuthentication {yes}\n"
      "PasswordAuthentication {yes}\n"
      "KbdInteractiveAuthentication yes\n"
      "AuthenticationMethods {methods}\n"
      "AllowTcpForwarding yes\n"
      "X11Forwarding no\n"
      "PrintMotd no\n"
      "PrintLastLog no\n"
      "Subsystem sftp internal-sftp\n",
      fmt::arg("user", s.user), fmt::arg("keys", (s.dir / "authorized_keys").string()),
      fmt::arg("yes", standard ? "yes" : "no"),
      fmt::arg("methods", standard ? "any" : "keyboard-interactive"));
  return text;
}

// One launch on s.port; Expected<bool> is false when another process took the port first.
Expected<bool> launch(Sshd& s, Process& process, const std::filesystem::path& program) {
  // The old log is removed first, so the readiness check cannot match a listening line left by an
  // earlier attempt on another port.
  std::filesystem::remove(s.log);
  // -D keeps sshd in the foreground as the spawned process, -f reads this instance's config and -E
  // sends its log to s.log, which the readiness check and log_contains read. Standard output goes
  // to sshd.out.
  auto spawned =
      Process::spawn({{program.string(), "-D", "-e", "-f", s.config.string(), "-E", s.log.string()},
                      {},
                      s.dir / "sshd.out"});
  if (!spawned) return tl::unexpected(spawned.error());
  process = std::move(*spawned);
  const auto listening = fmt::format("Server listening on 127.0.0.1 port {}.", s.port);
  auto ready = wait_until(
      process, [&] { return s.log_contains(listening); }, 10s, "sshd", s.log);
  if (ready) return true;
  // A failed wait whose log shows a bind conflict returns false, so start() tries again. Any other
  // failure is passed on as an error.
  if (s.log_contains("Address already in use")) return false;
  return tl::unexpected(ready.error());
}

}  // namespace

Expected<Sshd> Sshd::start(SshdOptions options) {
  // sshd needs its privilege separation directory; an existing one is fine.
  if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
    return fail(fmt::format("cannot create /run/sshd: {}", std::strerror(errno)));
  }
  auto user = test_user();
  if (!user) return tl::unexpected(user.error());
  auto keys = client_keys();
  if (!keys) return tl::unexpected(keys.error());
  auto dir = instance_dir(options.name);
  if (!dir) return tl::unexpected(dir.error());
  auto host_keys = make_host_keys(*dir, options.rsa_host_key);
  if (!host_keys) return tl::unexpected(host_keys.error());

  // The Sshd is filled in before the loop because config_text and launch read its paths, user and
  // host keys.
  Sshd s;
  s.user = user->name;
  s.password = user->password;
  s.keys = *keys;
  s.host_keys = std::move(*host_keys);
  s.dir = *dir;
  s.config = s.dir / "sshd_config";
  s.log = s.dir / "sshd.log";
  if (auto written = write_authorized_keys(s.dir / "authorized_keys", s.keys, *user); !written) {
    return tl::unexpected(written.error());
  }
  // The plain sshd binary is used unless the two-round mode swaps in the service symlink.
  std::filesystem::path program = kSshd;
  if (options.auth == SshdAuth::keyboard_interactive_two_rounds) {
    if (auto installed = install_two_round_service(s.dir, &program); !installed) {
      return tl::unexpected(installed.error());
    }
  }

  // Up to five launch attempts. With port 0, each attempt takes a fresh free_port(), because
  // another process can bind the chosen port before sshd does. The config is rewritten every time
  // since it names the port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (options.port != 0) {
      s.port = options.port;
    } else if (auto port = free_port(); port) {
      s.port = *port;
    } else {
      return tl::unexpected(port.error());
    }
    if (auto written = write_file(s.config, config_text(s, options), 0644); !written) {
      return tl::unexpected(written.error());
    }
    // The process handle lives in s.process_, so the returned Sshd owns the running server.
    auto launched = launch(s, s.process_, program);
    if (!launched) return tl::unexpected(launched.error());
    if (*launched) return s;
    // A port given by the caller may still be in TIME_WAIT use by the server it replaces.
    if (options.port != 0) std::this_thread::sleep_for(200ms);
  }
  // Reached only when all five attempts saw "Address already in use". The error carries the tail
  // of the last attempt's log.
  return fail(fmt::format("sshd could not bind a port; its log ends with:\n{}", log_tail(s.log)));
}

// Linear search over host_keys that returns the first key of the given type, or an empty string
// when none matches.
std::string Sshd::fingerprint(std::string_view type) const {
  for (const auto& key : host_keys) {
    if (key.type == type) return key.fingerprint;
  }
  return {};
}

std::string Sshd::log_text() const {
  return read_text(log);
}

bool Sshd::log_contains(std::string_view text) const {
  return log_text().find(text) != std::string::npos;
}

// Polls every 10 ms and reads the whole log on each pass. Returns false once the deadline has
// passed without a match; a zero timeout still checks once.
bool Sshd::wait_for_log(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!log_contains(text)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace vorpex::rig
