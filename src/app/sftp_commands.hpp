// The SFTP client of a session, as every remote-file command obtains it.
#pragma once

#include <memory>
#include <string>

#include "app/state.hpp"
#include "core/task.hpp"
#include "sftp/client.hpp"

namespace vorpex::app {

// The session's shared client, opened on first use. An unknown session fails with
// "会话 {} 不存在" and nothing is sent; opening failures are the transfer errors
// "无法打开 SFTP 通道: {}", "请求 SFTP 子系统失败: {}" and "初始化 SFTP 会话失败: {}",
// after which the next command tries again.
Task<std::shared_ptr<sftp::Client>> acquire_sftp(AppState& state, std::string session_id);

}  // namespace vorpex::app
