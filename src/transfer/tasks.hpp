// The background tasks that move files: an upload (local file or tree to remote) and a
// download (remote file or tree to local). Each runs to completion, failure or
// cancellation and then finishes its record; nothing is returned to a caller.
//
// Every target is written under its part name and renamed onto the target only after its
// last byte, so an interrupted transfer never leaves a truncated target. A transfer that
// fails keeps its part file, so that it can be continued; a cancelled one removes it. A
// transfer that continues an earlier one appends to each part file that still agrees with
// its source (resume.hpp) and starts the others from zero. Local files are
// read and written up to kLocalBatchBytes at a time, one hand-over to a worker thread each.
// Progress is counted for uploads per WRITE the server confirmed, for downloads per batch
// once it is on the local disk; a kept part file's bytes count as soon as it was checked.
// The cancel flag is checked at every batch.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "sftp/client.hpp"
#include "ssh/connection.hpp"
#include "transfer/registry.hpp"

namespace vorpex::transfer {

// A thread hand-over per 64 KiB chunk cost a live session's download half its speed; a
// batch is still only a few milliseconds of transfer at loopback speed.
inline constexpr std::size_t kLocalBatchBytes = 1 << 20;

// A tree's files are uploaded this many at a time, hiding each file's round trips (open,
// close, rename) behind the others'.
inline constexpr std::size_t kTreeFilesAtOnce = 4;

struct TransferJob {
  std::shared_ptr<sftp::Client> client;
  std::shared_ptr<TransferRecord> record;
  boost::asio::any_io_executor workers;  // local file work
  // The client's connection, for hashing on the server; none in tests that go without.
  std::shared_ptr<ssh::Connection> connection;
};

// The transfer's texts on failure, e.g. "打开本地文件失败: {}", become the record's error.
boost::asio::awaitable<void> run_upload(TransferJob job);
boost::asio::awaitable<void> run_download(TransferJob job);

namespace detail {
// Ends `record` as the outcome says: success completed, the cancelled error cancelled,
// any other error failed with its text.
void finish_record(TransferRecord& record, const Status& outcome);
}  // namespace detail

}  // namespace vorpex::transfer
