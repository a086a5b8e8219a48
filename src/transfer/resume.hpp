// Continuing a failed transfer: whether a file's part file may be kept and appended to.
// The part file is kept only when its source still has the size and modification time the
// earlier attempt saw and the part's bytes agree with the source's first bytes: checked by
// SHA-256 on both sides where the server can hash (remote_digest.hpp), else by comparing
// the part's last kTailCompareBytes with the source's.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "transfer/local_files.hpp"
#include "transfer/tasks.hpp"

namespace vorpex::transfer {

// What is compared byte for byte when the server cannot hash.
inline constexpr std::uint64_t kTailCompareBytes = 64 * 1024;

// The two files whose first bytes must agree: for an upload the remote part file and the
// local source, for a download the remote source and the local part file.
struct PrefixPair {
  std::string remote;
  fs::path local;
};

// Where the copy of a file whose source now has `stamp` starts, given that the earlier
// attempt saw `earlier` and left a part file of `part_size` bytes: that size when all
// agree, else 0, noted in the record as a restart. The kept bytes are noted too.
boost::asio::awaitable<std::uint64_t> verified_start(const TransferJob& job, SourceStamp earlier, SourceStamp stamp,
                                                     std::uint64_t part_size, const PrefixPair& files);

// Whether the first `length` bytes of both files are the same.
boost::asio::awaitable<bool> prefixes_agree(const TransferJob& job, const PrefixPair& files, std::uint64_t length);

}  // namespace vorpex::transfer
