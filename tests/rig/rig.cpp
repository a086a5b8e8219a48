// The rig's preconditions: it creates a user and runs sshd, both of which need root.
#include "rig/rig.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

namespace vorpex::rig {

std::optional<std::string> unavailable() {
  if (::geteuid() != 0) return "the test rig runs sshd and creates a user, which needs root";
  for (const char* program :
       {"/usr/sbin/sshd", "/usr/sbin/useradd", "/usr/bin/ssh-keygen", "/usr/bin/ssh-agent",
        "/usr/bin/ssh-add", "/usr/bin/tinyproxy", "/usr/bin/microsocks"}) {
    if (!std::filesystem::exists(program)) {
      return fmt::format("{} is missing (scripts/setup installs it)", program);
    }
  }
  return std::nullopt;
}

}  // namespace vorpex::rig
