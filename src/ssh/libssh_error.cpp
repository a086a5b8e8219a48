// libssh error texts.
#include "ssh/libssh_error.hpp"

namespace vorpex::ssh {

std::string libssh_error_text(ssh_session session) {
  const char* text = session ? ssh_get_error(session) : nullptr;
  if (text == nullptr || *text == '\0') return "连接失败，SSH 库没有给出原因";
  return text;
}

}  // namespace vorpex::ssh
