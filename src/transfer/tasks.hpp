// The background tasks that move files: an upload (local file or tree to remote) and a
// download (remote file or tree to local). Each runs to completion, failure or
// cancellation and then finishes its record; nothing is returned to a caller.
//
// Every target is written under its part name and renamed onto the target only after its
// last byte, so an interrupted transfer never leaves a truncated target. Progress is
// counted per 64 KiB chunk: for uploads when the server confirmed the bytes, for downloads
// once they are on the local disk. The cancel flag is checked at every chunk.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "sftp/client.hpp"
#include "transfer/registry.hpp"

namespace vorpex::transfer {

struct TransferJob {
  std::shared_ptr<sftp::Client> client;
  std::shared_ptr<TransferRecord> record;
  boost::asio::any_io_executor workers;  // local file work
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
