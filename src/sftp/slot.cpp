// Filling a session's SFTP slot.
#include "sftp/slot.hpp"

#include <fmt/format.h>

#include "ssh/connection.hpp"

namespace vorpex::sftp {

// Returns a copy of the pointer taken under the lock, so the caller keeps the client alive even if
// the slot is emptied or dropped afterwards.
std::shared_ptr<Client> Slot::client() const {
  std::lock_guard lock(mutex_);
  return client_;
}

std::shared_ptr<Client> Slot::keep(std::shared_ptr<Client> fresh) {
  std::lock_guard lock(mutex_);
  // The first client stored wins. A later call leaves `client_` as it is, and its unused `fresh`
  // is released when this call returns.
  if (!client_) client_ = std::move(fresh);
  return client_;
}

Task<std::shared_ptr<Client>> open_client(std::shared_ptr<ssh::Connection> connection, ClientOptions options) {
  auto channel = co_await connection->open_session();
  if (!channel) co_return errors::transfer(fmt::format("无法打开 SFTP 通道: {}", channel.error().detail));
  if (auto granted = co_await channel->request_subsystem("sftp"); !granted) {
    co_return errors::transfer(fmt::format("请求 SFTP 子系统失败: {}", granted.error().detail));
  }
  auto client = co_await Client::start(std::make_unique<ChannelTransport>(std::move(*channel)), options);
  if (!client) co_return errors::transfer(fmt::format("初始化 SFTP 会话失败: {}", client.error().detail));
  co_return std::move(*client);
}

Task<std::shared_ptr<Client>> acquire(std::shared_ptr<Slot> slot, Result<std::shared_ptr<ssh::Connection>> connection,
                                      ClientOptions options) {
  // A filled slot is returned before `connection` is looked at, so a stored client is used even
  // when the session has no connection right now.
  if (auto stored = slot->client()) co_return stored;
  if (!connection) co_return tl::unexpected(connection.error());
  auto fresh = co_await open_client(std::move(*connection), options);
  if (!fresh) co_return tl::unexpected(fresh.error());
  // Another command may have filled the slot while this channel was opening; `keep` then hands
  // back that client and drops this one.
  co_return slot->keep(std::move(*fresh));
}

}  // namespace vorpex::sftp
