// The transfer service behind sftp_upload, sftp_download, list_transfers and
// cancel_transfer: the registry, the worker pool for local file work, and the checks that
// run before a transfer is registered.
//
// Ownership: one per application. Each transfer it starts runs on its SFTP client's strand,
// never on the strand of the command that started it; it holds
// its client and record, not the service, but uses its workers, so the service must
// outlive it (at exit it is destroyed after the I/O threads have stopped).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "core/task.hpp"
#include "sftp/client.hpp"
#include "ssh/connection.hpp"
#include "transfer/overwrite_policy.hpp"
#include "transfer/registry.hpp"

namespace vorpex::transfer {

// Local file work is short (up to kLocalBatchBytes at a time), so two threads keep several
// transfers' disks busy without taking cores from the I/O threads.
inline constexpr std::size_t kWorkerThreads = 2;

// Where a transfer's client came from: the session, so that a failed transfer can be
// continued over its current client, and its connection, for hashing on the server (none
// means part files are checked by their last bytes alone).
// Always passed as a named value: g++ 12 copies a coroutine's defaulted class argument
// bytewise, and the copied empty string then frees a pointer into the caller's frame.
struct TransferOrigin {
  std::string session_id;
  std::shared_ptr<ssh::Connection> connection;
};

class Transfers {
 public:
  explicit Transfers(std::function<Clock::time_point()> clock = Clock::now,
                     Clock::duration retention = default_retention());
  ~Transfers();
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  TransferRegistry& registry() { return registry_; }
  boost::asio::any_io_executor workers() { return pool_.get_executor(); }

  // With the policy skip, an existing remote entry (a stat that succeeds, whatever it
  // names) fails with "远端已存在同名文件，已按设置跳过上传" and registers nothing.
  // Otherwise registers the upload, starts it on the client's strand and returns its id.
  Task<std::uint64_t> upload(std::shared_ptr<sftp::Client> client, std::string local_path, std::string remote_path,
                             OverwritePolicy policy, TransferOrigin origin);
  // With the policy skip, a remote path that is not a directory and a local path where
  // something exists fail with "本地已存在同名文件，已按设置跳过下载"; a check that cannot
  // run lets the download go on. Otherwise like upload.
  Task<std::uint64_t> download(std::shared_ptr<sftp::Client> client, std::string remote_path,
                               std::string local_path, OverwritePolicy policy, TransferOrigin origin);
  // Continues the failed transfer `id` as a new one over `client` (its session's current
  // one), keeping the part files that still agree with their sources; returns the new id.
  // The overwrite policy was applied when the transfer was first requested. Fails with
  // "该传输无法继续" when `id` cannot be continued (see TransferRegistry).
  Task<std::uint64_t> resume(std::uint64_t id, std::shared_ptr<sftp::Client> client, TransferOrigin origin);

 private:
  void start(std::shared_ptr<sftp::Client> client, std::shared_ptr<TransferRecord> record,
             std::shared_ptr<ssh::Connection> connection);

  boost::asio::thread_pool pool_{kWorkerThreads};
  TransferRegistry registry_;
};

}  // namespace vorpex::transfer
