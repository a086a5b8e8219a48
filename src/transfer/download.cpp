// Downloads: one remote file, or a remote tree, to the local side; and how a task's outcome
// finishes its record.
#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "core/blocking.hpp"
#include "core/os_text.hpp"
#include "sftp/browse.hpp"
#include "sftp/stream.hpp"
#include "transfer/local_files.hpp"
#include "transfer/resume.hpp"
#include "transfer/tasks.hpp"

namespace vorpex::transfer {
namespace {

using boost::asio::awaitable;

tl::unexpected<AppError> step_failed(std::string_view step, const AppError& error) {
  return errors::transfer(fmt::format("{}: {}", step, error.detail));
}

// A cancelled transfer's part file is removed; a failed one's is kept for continuing (its
// bytes are checked against the source then). Either way it is closed on a worker.
awaitable<void> settle_part(const TransferJob& job, std::optional<OutputFile>& file, const fs::path& part,
                            bool remove) {
  co_await on_blocking(job.workers, [&file, &part, &remove] {
    file.reset();
    if (remove) remove_local_file(part);
    return true;
  });
}

// The chunks read until kLocalBatchBytes are together or the file has ended (`ended`).
// The cancel flag is checked at every chunk: a cancelled batch is never written.
awaitable<Result<std::vector<Bytes>>> next_batch(const TransferJob& job, sftp::FileReader& reader, bool& ended) {
  std::vector<Bytes> batch;
  std::size_t bytes = 0;
  while (bytes < kLocalBatchBytes) {
    auto chunk = co_await reader.next();
    if (!chunk) co_return step_failed("读取远端失败", chunk.error());
    if (job.record->cancel_requested()) co_return errors::cancelled();
    if (chunk->empty()) {
      ended = true;
      break;
    }
    bytes += chunk->size();
    batch.push_back(std::move(*chunk));
  }
  co_return batch;
}

// Streams the open remote `handle` from `start` on into the local part file; the record
// counts what reached the disk. Stops at the cancel flag, checked at every chunk and after every
// batch's write (whose bytes then go with the part file, uncounted).
awaitable<Status> copy_to_local(const TransferJob& job, const std::string& handle,
                                std::optional<std::uint64_t> size, std::uint64_t start, OutputFile& file) {
  sftp::FileReader reader(job.client, handle, size, start);
  for (bool ended = false; !ended;) {
    auto batch = co_await next_batch(job, reader, ended);
    if (!batch) co_return tl::unexpected(batch.error());
    if (batch->empty()) break;
    auto written = co_await on_blocking(job.workers, [&file, &batch]() -> Result<std::uint64_t> {
      std::uint64_t bytes = 0;
      for (const auto& chunk : *batch) {
        if (auto ok = file.write(chunk); !ok) return tl::unexpected(ok.error());
        bytes += chunk.size();
      }
      return bytes;
    });
    if (!written) co_return step_failed("写入本地失败", written.error());
    if (job.record->cancel_requested()) co_return errors::cancelled();
    job.record->transferred += *written;
  }
  co_return Status{};
}

// Where the download of `remote` to `target` starts: after the bytes of the part file an
// earlier attempt left, when they and the source (its size and time from `attrs`) still
// agree; else at 0.
awaitable<std::uint64_t> download_start(const TransferJob& job, const std::string& remote,
                                        const sftp::Attributes& attrs, const fs::path& target) {
  if (!attrs.size || !attrs.modified()) co_return 0;
  const SourceStamp stamp{*attrs.size, *attrs.modified()};
  auto earlier = job.record->remember_source(text::path_utf8(target), stamp);
  if (!earlier) co_return 0;
  const PrefixPair files{remote, part_path(target)};
  auto part = co_await on_blocking(job.workers, [&files] { return local_stamp(files.local); });
  if (!part) co_return 0;
  co_return co_await verified_start(job, *earlier, stamp, part->size, files);
}

awaitable<Result<OutputFile>> open_part(const TransferJob& job, const fs::path& part, std::uint64_t start) {
  co_return co_await on_blocking(job.workers, [&part, &start] {
    if (start > 0) return OutputFile::append(part);
    return OutputFile::create(part);
  });
}

// Closes the part file and puts it onto the target. A late write error (a full disk) may
// only show when the file is closed; a complete part file that cannot take the target's
// place stays where it is.
Status finish_part(OutputFile& file, const fs::path& part, const fs::path& target) {
  if (auto flushed = file.close(); !flushed) {
    return errors::transfer(fmt::format("写入本地失败: {}", flushed.error().detail));
  }
  auto moved = replace_local_file(part, target);
  if (!moved) return errors::transfer(fmt::format("重命名临时文件失败: {}", moved.error().detail));
  return {};
}

// Downloads the already open remote `handle` of `remote` (closed here) to `target`.
awaitable<Status> download_file(const TransferJob& job, const std::string& handle, const std::string& remote,
                                const sftp::Attributes& attrs, const fs::path& target) {
  const fs::path part = part_path(target);
  const std::uint64_t start = co_await download_start(job, remote, attrs, target);
  std::optional<OutputFile> file;
  auto created = co_await open_part(job, part, start);
  if (!created) {
    co_await job.client->close(handle);
    co_return step_failed("创建本地文件失败", created.error());
  }
  file.emplace(std::move(*created));
  job.record->transferred += start;

  auto copied = co_await copy_to_local(job, handle, attrs.size, start, *file);
  auto closed = co_await job.client->close(handle);
  if (!copied) {
    co_await settle_part(job, file, part, copied.error().kind == AppError::Kind::cancelled);
    co_return copied;
  }
  if (!closed) {
    // Every byte arrived: the part file stays for the user, only the target is not made.
    co_await settle_part(job, file, part, false);
    co_return step_failed("关闭远端文件失败", closed.error());
  }
  co_return co_await on_blocking(job.workers, [&file, &part, &target] { return finish_part(*file, part, target); });
}

awaitable<Status> open_and_download(const TransferJob& job, const std::string& remote,
                                    const sftp::Attributes& attrs, const fs::path& target) {
  auto handle = co_await job.client->open(remote, sftp::open_flag::read);
  if (!handle) co_return step_failed("打开远端文件失败", handle.error());
  co_return co_await download_file(job, *handle, remote, attrs, target);
}

struct RemoteItem {
  std::string remote;
  std::string relative;
  sftp::Attributes attrs;  // as listed
};

// Every file below `root`, depth first with an explicit stack. Links are file items; names
// that could lead outside the local target stop the walk.
awaitable<Result<std::vector<RemoteItem>>> walk_remote_tree(sftp::Client& client, const std::string& root) {
  std::vector<RemoteItem> items;
  std::vector<std::pair<std::string, std::string>> stack{{root, {}}};
  while (!stack.empty()) {
    auto [dir, relative] = std::move(stack.back());
    stack.pop_back();
    auto entries = co_await client.read_directory(dir);
    if (!entries) co_return step_failed("读取远端目录失败", entries.error());
    for (auto& entry : *entries) {
      if (entry.name == "." || entry.name == "..") continue;
      if (!safe_local_name(entry.name)) {
        co_return errors::transfer(fmt::format("读取远端目录失败: 不安全的文件名 \"{}\"", entry.name));
      }
      auto child = sftp::child_path(dir, entry.name);
      auto child_relative = relative.empty() ? entry.name : relative + "/" + entry.name;
      if (entry.attrs.is_directory()) {
        stack.emplace_back(std::move(child), std::move(child_relative));
      } else {
        items.push_back({std::move(child), std::move(child_relative), std::move(entry.attrs)});
      }
    }
  }
  co_return items;
}

// Empty remote directories are not recreated locally: only files' parents are made.
awaitable<Status> download_tree(const TransferJob& job, const fs::path& root) {
  auto made = co_await on_blocking(job.workers, [&root] { return create_local_directories(root); });
  if (!made) co_return step_failed("创建本地目录失败", made.error());
  auto items = co_await walk_remote_tree(*job.client, job.record->remote_path);
  if (!items) co_return tl::unexpected(items.error());
  std::uint64_t total = 0;
  for (const auto& item : *items) total += item.attrs.size.value_or(0);
  job.record->total = total;

  for (auto& item : *items) {
    if (job.record->cancel_requested()) co_return errors::cancelled();
    const fs::path target = root / text::utf8_path(item.relative);
    const fs::path dir = target.parent_path();
    auto parent = co_await on_blocking(job.workers, [&dir] { return create_local_directories(dir); });
    if (!parent) co_return step_failed("创建本地目录失败", parent.error());
    if (auto done = co_await open_and_download(job, item.remote, item.attrs, target); !done) co_return done;
  }
  co_return Status{};
}

awaitable<Status> download(const TransferJob& job) {
  const fs::path local = text::utf8_path(job.record->local_path);
  auto kind = co_await job.client->stat(job.record->remote_path);
  if (kind && kind->is_directory()) co_return co_await download_tree(job, local);

  auto handle = co_await job.client->open(job.record->remote_path, sftp::open_flag::read);
  if (!handle) co_return step_failed("打开远端文件失败", handle.error());
  auto opened = co_await job.client->fstat(*handle);
  sftp::Attributes attrs;
  if (opened) attrs = std::move(*opened);
  job.record->total = attrs.size.value_or(0);
  co_return co_await download_file(job, *handle, job.record->remote_path, attrs, local);
}

}  // namespace

namespace detail {

void finish_record(TransferRecord& record, const Status& outcome) {
  if (outcome) record.finish_completed();
  else if (outcome.error().kind == AppError::Kind::cancelled) record.finish_cancelled();
  else record.finish_failed(outcome.error().detail);
}

}  // namespace detail

awaitable<void> run_download(TransferJob job) { detail::finish_record(*job.record, co_await download(job)); }

}  // namespace vorpex::transfer
