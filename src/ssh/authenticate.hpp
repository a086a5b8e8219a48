// User authentication, once the server's key is trusted: the method is chosen once from
// the host's type and credentials (key, then agent, then password with its
// keyboard-interactive follow-up for type "password"), never falling back to another.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/connection_core.hpp"

namespace vorpex::ssh {

enum class AuthResult {
  success,
  rejected,  // the server refused every attempt
  lost,      // the connection ended while the agent's identities were offered
};

// Runs on the session's strand, before its pump starts. Errors are the authentication
// errors of each method ("公钥认证失败: {}", "密码认证失败: {}", "keyboard-interactive 认证失败: {}",
// the agent's texts, "未提供任何认证凭据"), to be returned as they are; "rejected" means the
// server refused every attempt. Agent work is bounded by `deadline` and runs on threads of
// its own.
boost::asio::awaitable<Result<AuthResult>> authenticate(std::shared_ptr<detail::ConnectionCore> core,
                                                        const ConnectParams& params,
                                                        std::chrono::steady_clock::time_point deadline);

}  // namespace vorpex::ssh
