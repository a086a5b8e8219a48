// The one place where libssh's error state becomes text for our messages: every failure
// template that carries "the library's error text" fills it from here.
#pragma once

#include <string>

#include <libssh/libssh.h>

namespace vorpex::ssh {

// libssh's last error on the session, or a plain English stand-in when it recorded none
// (some non-blocking paths fail without setting one).
std::string libssh_error_text(ssh_session session);

}  // namespace vorpex::ssh
