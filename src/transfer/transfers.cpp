// Registering transfers after their overwrite checks, and starting their tasks.
#include "transfer/transfers.hpp"

#include "core/blocking.hpp"
#include "core/os_text.hpp"
#include "core/spawn.hpp"
#include "core/strand.hpp"
#include "transfer/local_files.hpp"
#include "transfer/tasks.hpp"

namespace vorpex::transfer {

// The registry gets the clock and retention; the pool's threads are created by its member
// initializer.
Transfers::Transfers(std::function<Clock::time_point()> clock, Clock::duration retention)
    : registry_(std::move(clock), retention) {}

// The destructor body runs before any member is destroyed, so queued local file work has finished
// before registry_ goes.
Transfers::~Transfers() { pool_.join(); }

Task<std::uint64_t> Transfers::upload(std::shared_ptr<sftp::Client> client, std::string local_path,
                                      std::string remote_path, OverwritePolicy policy, TransferOrigin origin) {
  // Any successful stat blocks the upload; a failed stat, for example for a missing path, lets it
  // go on.
  if (policy == OverwritePolicy::skip) {
    auto existing = co_await client->stat(remote_path);
    if (existing) co_return errors::transfer("远端已存在同名文件，已按设置跳过上传");
  }
  // Registration comes after the checks, so a skipped transfer leaves no record.
  auto record = registry_.register_transfer(TransferDirection::upload, std::move(local_path), std::move(remote_path),
                                            std::move(origin.session_id));
  // `record` is copied into start, so it is still valid for reading the id.
  start(std::move(client), record, std::move(origin.connection));
  co_return record->id;
}

Task<std::uint64_t> Transfers::download(std::shared_ptr<sftp::Client> client, std::string remote_path,
                                        std::string local_path, OverwritePolicy policy, TransferOrigin origin) {
  if (policy == OverwritePolicy::skip) {
    auto attrs = co_await client->stat(remote_path);
    // A failed stat counts as not a directory, so the local check still runs.
    const bool remote_is_directory = attrs && attrs->is_directory();
    if (!remote_is_directory) {
      const auto path = text::utf8_path(local_path);
      auto exists = co_await on_blocking(workers(), [&path] { return local_entry_exists(path); });
      // If the existence check itself fails, value_or(false) treats the path as absent.
      if (exists.value_or(false)) co_return errors::transfer("本地已存在同名文件，已按设置跳过下载");
    }
  }
  auto record = registry_.register_transfer(TransferDirection::download, std::move(local_path),
                                            std::move(remote_path), std::move(origin.session_id));
  start(std::move(client), record, std::move(origin.connection));
  co_return record->id;
}

Task<std::uint64_t> Transfers::resume(std::uint64_t id, std::shared_ptr<sftp::Client> client, TransferOrigin origin) {
  auto record = registry_.register_resumption(id);
  // When the registry refuses, nothing is started and its error is returned as it stands.
  if (!record) co_return tl::unexpected(std::move(record.error()));
  start(std::move(client), *record, std::move(origin.connection));
  co_return (*record)->id;
}

// On the client's strand, not the caller's (a page's, which a long transfer must not keep
// busy): each chunk then reaches the task without a hop between threads.
void Transfers::start(std::shared_ptr<sftp::Client> client, std::shared_ptr<TransferRecord> record,
                      std::shared_ptr<ssh::Connection> connection) {
  // The strand and direction are read before `client` and `record` are moved into the job.
  const Strand executor = client->strand();
  const auto direction = record->direction;
  TransferJob job{std::move(client), std::move(record), workers(), std::move(connection)};
  // The task runs on its own; the caller gets the id without waiting for it.
  if (direction == TransferDirection::upload) spawn_logged(executor, run_upload(std::move(job)), "upload");
  else spawn_logged(executor, run_download(std::move(job)), "download");
}

}  // namespace vorpex::transfer
