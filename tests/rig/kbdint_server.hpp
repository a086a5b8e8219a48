// A keyboard-interactive-only SSH server that asks several prompts in ONE information
// request, which sshd cannot do (its PAM driver sends one prompt per request). Built on
// libssh's server side, in process; it accepts the test user when every answer is the
// password, and then answers any exec or shell with exit status 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rig/common.hpp"
#include "rig/sshd.hpp"

namespace vorpex::rig {

struct KbdintServerOptions {
  std::vector<std::string> prompts{"Password: ", "Verification code: "};
};

class KbdintServer {
 public:
  static Expected<KbdintServer> start(KbdintServerOptions options = {});

  KbdintServer(KbdintServer&&) noexcept;
  KbdintServer& operator=(KbdintServer&&) noexcept;
  ~KbdintServer();

  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  HostKey host_key;  // ed25519
  std::string fingerprint() const { return host_key.fingerprint; }

  // Every keyboard-interactive response received so far, one list of answers each.
  std::vector<std::vector<std::string>> responses() const;
  int logins() const;  // successful authentications

 private:
  struct Impl;
  explicit KbdintServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorpex::rig
