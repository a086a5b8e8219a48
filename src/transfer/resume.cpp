// Checking a part file against its source before a transfer appends to it.
#include "transfer/resume.hpp"

#include <algorithm>

#include "core/blocking.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "transfer/remote_digest.hpp"

namespace vorpex::transfer {
namespace {

using boost::asio::awaitable;

constexpr std::string_view kLogTarget = "vorpex::transfer";

// The remote file's bytes from `offset` up to `end`; a file that ends before fails.
awaitable<Result<Bytes>> read_remote_range(sftp::Client& client, const std::string& path, std::uint64_t offset,
                                           std::uint64_t end) {
  auto handle = co_await client.open(path, sftp::open_flag::read);
  if (!handle) co_return tl::unexpected(handle.error());
  Bytes out;
  Status read_all;
  // `read_all` starts as success so the loop runs. The loop stops at `end` or at the first error.
  for (std::uint64_t at = offset; at < end && read_all;) {
    // A reply may be shorter than asked, so `at` advances by what actually came back, not by
    // `want`.
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - at, client.read_length()));
    auto chunk = co_await client.read(*handle, at, want);
    if (!chunk) read_all = tl::unexpected(chunk.error());
    else if (!*chunk || (*chunk)->empty()) read_all = errors::transfer("文件比预期短");
    else {
      out.insert(out.end(), (*chunk)->begin(), (*chunk)->end());
      at += (*chunk)->size();
    }
  }
  // The handle is closed whether or not the reads succeeded.
  co_await client.close(*handle);
  if (!read_all) co_return tl::unexpected(read_all.error());
  co_return out;
}

// By hash; nothing when the server cannot hash.
awaitable<std::optional<bool>> digests_agree(const TransferJob& job, const PrefixPair& files, std::uint64_t length) {
  auto remote = co_await remote_prefix_sha256(job.client, job.connection, files.remote, length);
  // Only a remote failure means the server cannot hash. The caller then compares tails instead.
  if (!remote) {
    log::debug(kLogTarget, "服务器无法计算摘要，改为比较末尾字节: {}", remote.error().detail);
    co_return std::nullopt;
  }
  const fs::path local_path = files.local;
  auto local = co_await on_blocking(job.workers, [&local_path, &length] { return local_prefix_sha256(local_path, length); });
  // A local hashing failure gives false, not nullopt, so the part file is restarted rather than
  // checked by its tail.
  co_return local && crypto::hex(*local) == *remote;
}

awaitable<bool> tails_agree(const TransferJob& job, const PrefixPair& files, std::uint64_t length) {
  // For length 100000, offset is 100000 − 65536 = 34464. For length 1000, offset is 0 and the
  // whole prefix is compared.
  const std::uint64_t offset = length - std::min(length, kTailCompareBytes);
  auto remote = co_await read_remote_range(*job.client, files.remote, offset, length);
  // An unreadable or short remote file counts as disagreement.
  if (!remote) co_return false;
  const fs::path local_path = files.local;
  auto local = co_await on_blocking(job.workers,
                                    [&local_path, &offset, &length] { return read_local_range(local_path, offset, length); });
  co_return local && *local == *remote;
}

}  // namespace

awaitable<bool> prefixes_agree(const TransferJob& job, const PrefixPair& files, std::uint64_t length) {
  // A hash answer, whether agree or not, is final. Only nullopt falls back to the tail comparison.
  if (auto hashed = co_await digests_agree(job, files, length)) co_return *hashed;
  co_return co_await tails_agree(job, files, length);
}

awaitable<std::uint64_t> verified_start(const TransferJob& job, SourceStamp earlier, SourceStamp stamp,
                                        std::uint64_t part_size, const PrefixPair& files) {
  // An empty part file starts at 0 without noting either a restart or kept bytes.
  if (part_size == 0) co_return 0;
  // The byte comparison runs only if the stamps match and the part is no larger than the source.
  // For example, a 600-byte part of a 500-byte source restarts without any comparison.
  bool kept = earlier == stamp && part_size <= stamp.size;
  if (kept) kept = co_await prefixes_agree(job, files, part_size);
  if (!kept) {
    job.record->note_restarted();
    co_return 0;
  }
  job.record->note_kept(part_size);
  co_return part_size;
}

}  // namespace vorpex::transfer
