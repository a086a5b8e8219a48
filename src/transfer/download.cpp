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
#include "transfer/tasks.hpp"

namespace vorpex::transfer {
namespace {

using boost::asio::awaitable;

tl::unexpected<AppError> step_failed(std::string_view step, const AppError& error) {
  return errors::transfer(fmt::format("{}: {}", step, error.detail));
}

// A part file whose bytes are not what the server sent (a read or write failed, or the
// transfer was cancelled) is removed, on the worker that also closes it.
awaitable<void> discard_part(const TransferJob& job, std::optional<OutputFile>& file, const fs::path& part) {
  co_await on_blocking(job.workers, [&file, &part] {
    file.reset();
    remove_local_file(part);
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

// Streams the open remote `handle` into the local part file; the record counts what
// reached the disk. Stops at the cancel flag, checked at every chunk and after every
// batch's write (whose bytes then go with the part file, uncounted).
awaitable<Status> copy_to_local(const TransferJob& job, const std::string& handle,
                                std::optional<std::uint64_t> size, OutputFile& file) {
  sftp::FileReader reader(job.client, handle, size);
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

// Downloads the already open remote `handle` (closed here) to `target`.
awaitable<Status> download_file(const TransferJob& job, const std::string& handle,
                                std::optional<std::uint64_t> size, const fs::path& target) {
  const fs::path part = part_path(target);
  std::optional<OutputFile> file;
  auto created = co_await on_blocking(job.workers, [&file, &part]() -> Status {
    auto made = OutputFile::create(part);
    if (!made) return tl::unexpected(made.error());
    file.emplace(std::move(*made));
    return {};
  });
  if (!created) {
    co_await job.client->close(handle);
    co_return step_failed("创建本地文件失败", created.error());
  }

  auto copied = co_await copy_to_local(job, handle, size, *file);
  auto closed = co_await job.client->close(handle);
  if (!copied) {
    co_await discard_part(job, file, part);
    co_return copied;
  }
  if (!closed) {
    // Every byte arrived: the part file stays for the user, only the target is not made.
    co_await on_blocking(job.workers, [&file] {
      file.reset();
      return true;
    });
    co_return step_failed("关闭远端文件失败", closed.error());
  }
  co_return co_await on_blocking(job.workers, [&file, &part, &target]() -> Status {
    // A late write error (a full disk) may only show when the file is closed.
    auto flushed = file->close();
    file.reset();
    if (!flushed) {
      remove_local_file(part);
      return errors::transfer(fmt::format("写入本地失败: {}", flushed.error().detail));
    }
    // A complete part file that cannot take the target's place stays where it is.
    auto moved = replace_local_file(part, target);
    if (!moved) return errors::transfer(fmt::format("重命名临时文件失败: {}", moved.error().detail));
    return {};
  });
}

awaitable<Status> open_and_download(const TransferJob& job, const std::string& remote,
                                    std::optional<std::uint64_t> size, const fs::path& target) {
  auto handle = co_await job.client->open(remote, sftp::open_flag::read);
  if (!handle) co_return step_failed("打开远端文件失败", handle.error());
  co_return co_await download_file(job, *handle, size, target);
}

struct RemoteItem {
  std::string remote;
  std::string relative;
  std::uint64_t size = 0;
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
        items.push_back({std::move(child), std::move(child_relative), entry.attrs.size.value_or(0)});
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
  for (const auto& item : *items) total += item.size;
  job.record->total = total;

  for (auto& item : *items) {
    if (job.record->cancel_requested()) co_return errors::cancelled();
    const fs::path target = root / text::utf8_path(item.relative);
    const fs::path dir = target.parent_path();
    auto parent = co_await on_blocking(job.workers, [&dir] { return create_local_directories(dir); });
    if (!parent) co_return step_failed("创建本地目录失败", parent.error());
    if (auto done = co_await open_and_download(job, item.remote, item.size, target); !done) co_return done;
  }
  co_return Status{};
}

awaitable<Status> download(const TransferJob& job) {
  const fs::path local = text::utf8_path(job.record->local_path);
  auto attrs = co_await job.client->stat(job.record->remote_path);
  if (attrs && attrs->is_directory()) co_return co_await download_tree(job, local);

  auto handle = co_await job.client->open(job.record->remote_path, sftp::open_flag::read);
  if (!handle) co_return step_failed("打开远端文件失败", handle.error());
  auto opened = co_await job.client->fstat(*handle);
  const auto size = opened ? opened->size : std::nullopt;
  job.record->total = size.value_or(0);
  co_return co_await download_file(job, *handle, size, local);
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
