// OpenSSH sshd on 127.0.0.1 with its own config, host keys, authorized_keys and log, logging
// in the rig's test user; stopped (with every session it serves) when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "rig/common.hpp"
#include "rig/keys.hpp"
#include "rig/process.hpp"

namespace vorpex::rig {

enum class SshdAuth {
  // Password, public key (the rig's authorised client keys) and keyboard-interactive.
  standard,
  // Keyboard-interactive only, answered by PAM: one request with the prompt "Password: ".
  keyboard_interactive,
  // Keyboard-interactive only, two requests of one prompt each ("Password: ", then
  // "STRESS Password: "); both answers must be the password. sshd hands PAM prompts over one
  // per request, so two prompts in a single request need KbdintServer instead.
  keyboard_interactive_two_rounds,
};

struct SshdOptions {
  SshdAuth auth = SshdAuth::standard;
  std::uint16_t port = 0;     // 0 picks a free port; a fixed one restarts a server in place
  std::string name = "sshd";  // names the instance directory, e.g. "jump"
  // Host keys are ed25519 and ECDSA; RSA is extra because generating it can take seconds.
  bool rsa_host_key = false;
  // sshd_config lines placed before the rig's own; sshd keeps the first value it reads, so
  // these override the defaults ("MaxAuthTries 3"). No Match blocks.
  std::vector<std::string> extra_config;
};

struct HostKey {
  std::string type;  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"
  std::filesystem::path private_key;
  std::filesystem::path public_key;
  std::string fingerprint;  // "SHA256:...", as `ssh-keygen -lf` prints it
};

class Sshd {
 public:
  static Expected<Sshd> start(SshdOptions options = {});

  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  ClientKeys keys;                 // keys.authorised() may log in, keys.strangers may not
  std::vector<HostKey> host_keys;  // fresh for every instance, ed25519 first
  std::filesystem::path dir;
  std::filesystem::path config;
  std::filesystem::path log;

  // The fingerprint of the host key of `type`, empty when the server has none.
  std::string fingerprint(std::string_view type = "ssh-ed25519") const;

  std::string log_text() const;
  bool log_contains(std::string_view text) const;
  // sshd writes some lines just after the client has moved on (a disconnect, a session end).
  bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout = 5s) const;

  bool running() { return process_.running(); }
  void stop() { process_.stop(); }

 private:
  Process process_;
};

}  // namespace vorpex::rig
