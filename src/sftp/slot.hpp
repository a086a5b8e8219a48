// A session's SFTP client slot, and opening a client on an SSH connection.
//
// The slot starts empty, is filled by the first file command of the session and then
// shares one client among all of them. A session that reconnects replaces the whole slot
// (together with its connection), so a client opened on the old connection can never land
// in the new slot.
#pragma once

#include <memory>
#include <mutex>

#include "core/task.hpp"
#include "sftp/client.hpp"

namespace vorpex::ssh {
class Connection;
}

namespace vorpex::sftp {

// Any thread. The lock is held only to look at or store the pointer, never across a wait.
class Slot {
 public:
  // The stored client, or null while the slot is empty.
  std::shared_ptr<Client> client() const;
  // Stores `fresh` unless another command filled the slot first; returns the stored client
  // (the other one drops `fresh`, closing its channel).
  std::shared_ptr<Client> keep(std::shared_ptr<Client> fresh);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Client> client_;
};

// The client a file command uses: the slot's client when it holds one; otherwise a new
// client on `connection` (whose error is returned as it is when the session has none now),
// stored unless another command filled the slot meanwhile. Two commands on a fresh
// session may both open a channel; both end up using the one stored client.
Task<std::shared_ptr<Client>> acquire(std::shared_ptr<Slot> slot, Result<std::shared_ptr<ssh::Connection>> connection,
                                      ClientOptions options = {});

// Opens a session channel on `connection`, requests the `sftp` subsystem and starts a
// client on it. Fails with the transfer error of the step that failed:
// "无法打开 SFTP 通道: {}", "请求 SFTP 子系统失败: {}" or "初始化 SFTP 会话失败: {}".
Task<std::shared_ptr<Client>> open_client(std::shared_ptr<ssh::Connection> connection, ClientOptions options = {});

}  // namespace vorpex::sftp
