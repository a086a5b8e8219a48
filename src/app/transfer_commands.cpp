// Command handlers of the file transfers: start an upload or a download over the
// session's SFTP client, list the transfers, cancel one and continue a failed one. The transfer service does the
// work; these read the overwrite setting, find the client and shape the results.
#include <cstdint>
#include <string>

#include "app/commands.hpp"
#include "app/sftp_commands.hpp"
#include "core/blocking.hpp"
#include "session/session_manager.hpp"
#include "transfer/overwrite_policy.hpp"
#include "transfer/transfers.hpp"

namespace vorpex::app {
namespace {

using bridge::arg;

// On a worker thread: reading the setting waits for the database lock.
Task<transfer::OverwritePolicy> read_policy(AppState& state) {
  co_return co_await on_blocking(state.transfers->workers(),
                                 [&state] { return transfer::read_overwrite_policy(state.db); });
}

// The session's SFTP client, and its session and connection for the transfer to keep.
struct SessionClient {
  std::shared_ptr<sftp::Client> client;
  transfer::TransferOrigin origin;
};

Task<SessionClient> session_client(AppState& state, std::string session_id) {
  auto client = co_await acquire_sftp(state, session_id);
  if (!client) co_return tl::unexpected(std::move(client.error()));
  SessionClient found;
  found.client = std::move(*client);
  // Without a connection (it dropped just now) part files are checked without hashing.
  if (auto entry = state.sessions->find(session_id)) {
    if (auto connection = (*entry)->connection()) found.origin.connection = std::move(*connection);
  }
  found.origin.session_id = std::move(session_id);
  co_return found;
}

Task<std::uint64_t> sftp_upload(AppState& state, std::string session_id, std::string local_path,
                                std::string remote_path) {
  auto policy = co_await read_policy(state);
  if (!policy) co_return tl::unexpected(std::move(policy.error()));
  auto found = co_await session_client(state, std::move(session_id));
  if (!found) co_return tl::unexpected(std::move(found.error()));
  co_return co_await state.transfers->upload(std::move(found->client), std::move(local_path), std::move(remote_path),
                                             *policy, std::move(found->origin));
}

Task<std::uint64_t> sftp_download(AppState& state, std::string session_id, std::string remote_path,
                                  std::string local_path) {
  auto policy = co_await read_policy(state);
  if (!policy) co_return tl::unexpected(std::move(policy.error()));
  auto found = co_await session_client(state, std::move(session_id));
  if (!found) co_return tl::unexpected(std::move(found.error()));
  co_return co_await state.transfers->download(std::move(found->client), std::move(remote_path),
                                               std::move(local_path), *policy, std::move(found->origin));
}

// Over the session's current client: the one the transfer started on may have died with
// the link that failed it.
Task<std::uint64_t> resume_transfer(AppState& state, std::int64_t id) {
  const auto session_id =
      id >= 0 ? state.transfers->registry().resumable_session(static_cast<std::uint64_t>(id)) : std::nullopt;
  if (!session_id) co_return errors::transfer("该传输无法继续");
  auto found = co_await session_client(state, *session_id);
  if (!found) co_return tl::unexpected(std::move(found.error()));
  co_return co_await state.transfers->resume(static_cast<std::uint64_t>(id), std::move(found->client),
                                             std::move(found->origin));
}

Result<std::vector<transfer::TransferSnapshot>> list_transfers(AppState& state) {
  return state.transfers->registry().list();
}

// Ids are never negative: such an id names no transfer.
Result<bool> cancel_transfer(AppState& state, std::int64_t id) {
  return id >= 0 && state.transfers->registry().cancel(static_cast<std::uint64_t>(id));
}

}  // namespace

void register_transfer_commands(bridge::CommandTable& table, AppState& state) {
  table.async("sftp_upload", [&state](std::string session_id, std::string local_path, std::string remote_path) {
    return sftp_upload(state, std::move(session_id), std::move(local_path), std::move(remote_path));
  }, arg<std::string>("sessionId"), arg<std::string>("localPath"), arg<std::string>("remotePath"));

  table.async("sftp_download", [&state](std::string session_id, std::string remote_path, std::string local_path) {
    return sftp_download(state, std::move(session_id), std::move(remote_path), std::move(local_path));
  }, arg<std::string>("sessionId"), arg<std::string>("remotePath"), arg<std::string>("localPath"));

  table.async("resume_transfer", [&state](std::int64_t id) { return resume_transfer(state, id); },
              arg<std::int64_t>("id"));

  // Synchronous: in the order the page sent them, like the other quick commands.
  table.sync("list_transfers", [&state] { return list_transfers(state); });

  table.sync("cancel_transfer", [&state](std::int64_t id) { return cancel_transfer(state, id); },
             arg<std::int64_t>("id"));
}

}  // namespace vorpex::app
