// libssh error texts.
#include "ssh/libssh_error.hpp"

namespace vorpex::ssh {

std::string libssh_error_text(ssh_session session) {
  const char* text = session ? ssh_get_error(session) : nullptr;
  if (text == nullptr || *text == '\0') return "the connection failed without an error from the SSH library";
  return text;
}

}  // namespace vorpex::ssh
