// Uploads: one local file, or a local tree with its empty directories, to the remote side.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/blocking.hpp"
#include "core/os_text.hpp"
#include "sftp/stream.hpp"
#include "transfer/local_files.hpp"
#include "transfer/resume.hpp"
#include "transfer/tasks.hpp"

namespace vorpex::transfer {
namespace {

using boost::asio::awaitable;

// The step's message with the file system's or the server's text inside.
tl::unexpected<AppError> step_failed(std::string_view step, const AppError& error) {
  return errors::transfer(fmt::format("{}: {}", step, error.detail));
}

// Hands a batch read from the local file to the writer a chunk at a time, checking the
// cancel flag before each.
awaitable<Status> write_batch(const TransferJob& job, sftp::FileWriter& writer, ByteView batch) {
  for (std::size_t at = 0; at < batch.size(); at += sftp::kChunkBytes) {
    if (job.record->cancel_requested()) co_return errors::cancelled();
    const auto chunk = batch.subspan(at, std::min<std::size_t>(sftp::kChunkBytes, batch.size() - at));
    if (auto written = co_await writer.write(chunk); !written) co_return step_failed("写入远端失败", written.error());
  }
  co_return Status{};
}

// Streams `input` into the open remote `handle` from `start` on, reading the local file a
// batch at a time; the record counts what the server confirmed. Stops at the cancel flag,
// checked before every chunk. `size` is what the file measured: a small file gets a small buffer (a
// batch's worth for each of a tree's thousands of small files would cost more than
// sending them), one byte more so that its content and its end come in two reads; the
// buffer grows up to a batch when the file turns out larger.
awaitable<Status> copy_to_remote(const TransferJob& job, InputFile& input, const std::string& handle,
                                 std::uint64_t size, std::uint64_t start) {
  sftp::FileWriter writer(
      job.client, handle, [record = job.record](std::uint64_t n) { record->transferred += n; }, start);
  const std::uint64_t left = size > start ? size - start : 0;
  Bytes buffer(static_cast<std::size_t>(std::clamp<std::uint64_t>(left + 1, 4096, kLocalBatchBytes)));
  for (;;) {
    if (job.record->cancel_requested()) co_return errors::cancelled();
    auto n = co_await on_blocking(job.workers, [&input, &buffer] { return input.read(buffer); });
    if (!n) co_return step_failed("读取本地文件失败", n.error());
    if (*n == 0) break;
    if (auto sent = co_await write_batch(job, writer, ByteView(buffer.data(), *n)); !sent) co_return sent;
    if (*n == buffer.size() && buffer.size() < kLocalBatchBytes) {
      buffer.resize(std::min(buffer.size() * 2, kLocalBatchBytes));
    }
  }
  if (auto confirmed = co_await writer.finish(); !confirmed) co_return step_failed("写入远端失败", confirmed.error());
  co_return Status{};
}

// The protocol's rename refuses an existing target: then the target is removed and the
// rename tried once more.
awaitable<Status> move_onto_target(sftp::Client& client, const std::string& part, const std::string& target) {
  auto first = co_await client.rename(part, target);
  if (first) co_return Status{};
  co_await client.remove(target);
  auto second = co_await client.rename(part, target);
  if (second) co_return Status{};
  // The complete part file stays: continuing the transfer only has to rename it.
  co_return errors::transfer(
      fmt::format("重命名临时文件失败: {}（首次尝试: {}）", second.error().detail, first.error().detail));
}

// The remote half of a file's upload from `start` on: part file, copy, close, rename. A
// failed copy keeps the part file for continuing; a cancelled one removes it.
awaitable<Status> send_file(const TransferJob& job, InputFile& input, const std::string& target,
                            std::uint64_t size, std::uint64_t start) {
  const std::string part = part_name(target);
  std::uint32_t flags = sftp::open_flag::write | sftp::open_flag::create;
  if (start == 0) flags |= sftp::open_flag::truncate;
  auto handle = co_await job.client->open(part, flags);
  if (!handle) co_return step_failed("创建远端文件失败", handle.error());
  job.record->transferred += start;

  auto copied = co_await copy_to_remote(job, input, *handle, size, start);
  if (!copied) {
    co_await job.client->close(*handle);
    if (copied.error().kind == AppError::Kind::cancelled) co_await job.client->remove(part);
    co_return copied;
  }
  if (auto closed = co_await job.client->close(*handle); !closed) {
    co_return step_failed("关闭远端文件失败", closed.error());
  }
  co_return co_await move_onto_target(*job.client, part, target);
}

// Where the upload of `local` to `target` starts: after the bytes of the part file an
// earlier attempt left, when they and the source still agree; else at 0.
awaitable<std::uint64_t> upload_start(const TransferJob& job, const fs::path& local, const std::string& target) {
  const fs::path source = local;
  auto stamp = co_await on_blocking(job.workers, [&source] { return local_stamp(source); });
  if (!stamp) co_return 0;
  auto earlier = job.record->remember_source(target, *stamp);
  if (!earlier) co_return 0;
  const PrefixPair files{part_name(target), source};
  auto part = co_await job.client->stat(files.remote);
  if (!part || !part->size) co_return 0;
  co_return co_await verified_start(job, *earlier, *stamp, *part->size, files);
}

// The local file is opened, positioned and closed on a worker, like every other local file
// call.
awaitable<Status> upload_file(const TransferJob& job, const fs::path& local, const std::string& target,
                              std::uint64_t size) {
  std::optional<InputFile> input;
  auto opened = co_await on_blocking(job.workers, [&input, &local]() -> Status {
    auto file = InputFile::open(local);
    if (!file) return tl::unexpected(file.error());
    input.emplace(std::move(*file));
    return {};
  });
  if (!opened) co_return step_failed("打开本地文件失败", opened.error());
  const std::uint64_t start = co_await upload_start(job, local, target);
  Status sent = co_await on_blocking(job.workers, [&input, &start] { return input->seek(start); });
  if (!sent) sent = step_failed("读取本地文件失败", sent.error());
  else sent = co_await send_file(job, *input, target, size, start);
  co_await on_blocking(job.workers, [&input] {
    input.reset();
    return true;
  });
  co_return sent;
}

// The files of a tree, shared by the uploaders that run at once. Each takes the next file
// in order; after a failure or the cancel flag no further file is started, and the outcome
// is that of the earliest file that did not succeed (files after it that were already
// under way may have arrived).
struct TreeFiles {
  const std::vector<LocalItem>& items;
  const std::string& remote_root;
  std::size_t next = 0;
  bool stopped = false;
  std::size_t failed_at = SIZE_MAX;
  Status failure;

  void settle(std::size_t index, Status outcome) {
    if (outcome) return;
    stopped = true;
    if (index < failed_at) {
      failed_at = index;
      failure = std::move(outcome);
    }
  }
};

awaitable<void> upload_files_in_turn(const TransferJob& job, TreeFiles& files) {
  while (!files.stopped) {
    while (files.next < files.items.size() && files.items[files.next].is_directory) ++files.next;
    if (files.next == files.items.size()) co_return;
    const std::size_t index = files.next++;
    if (job.record->cancel_requested()) {
      files.settle(index, errors::cancelled());
      co_return;
    }
    const auto& item = files.items[index];
    auto outcome = co_await upload_file(job, item.path, files.remote_root + "/" + item.relative, item.size);
    files.settle(index, std::move(outcome));
  }
}

// Up to kTreeFilesAtOnce uploaders on the transfer's strand; waits for all of them.
awaitable<Status> upload_files(const TransferJob& job, const std::vector<LocalItem>& items,
                               const std::string& remote_root) {
  TreeFiles files{items, remote_root};
  const auto strand = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(strand, upload_files_in_turn(job, files), boost::asio::deferred));
  std::vector<Op> uploaders;
  for (std::size_t i = 0; i < kTreeFilesAtOnce; ++i)
    uploaders.push_back(boost::asio::co_spawn(strand, upload_files_in_turn(job, files), boost::asio::deferred));
  auto [order, thrown] = co_await boost::asio::experimental::make_parallel_group(std::move(uploaders))
                             .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  // An uploader that threw is a bug: it goes on to the task's log.
  for (const auto& e : thrown)
    if (e) std::rethrow_exception(e);
  co_return files.failure;
}

awaitable<Status> upload_tree(const TransferJob& job, const fs::path& root) {
  auto items = co_await on_blocking(job.workers, [&root] { return walk_local_tree(root); });
  if (!items) co_return step_failed("读取本地目录失败", items.error());
  std::uint64_t total = 0;
  for (const auto& item : *items) total += item.size;
  job.record->total = total;

  std::string remote_root = job.record->remote_path;
  while (remote_root.ends_with('/')) remote_root.pop_back();
  // The directories may exist already: their errors are no reason to stop.
  co_await job.client->mkdir(remote_root);
  for (const auto& item : *items) {
    if (item.is_directory) co_await job.client->mkdir(remote_root + "/" + item.relative);
  }
  co_return co_await upload_files(job, *items, remote_root);
}

awaitable<Status> upload(const TransferJob& job) {
  const fs::path local = text::utf8_path(job.record->local_path);
  auto metadata = co_await on_blocking(job.workers, [&local] { return local_metadata(local); });
  if (!metadata) co_return step_failed("读取本地文件属性失败", metadata.error());
  if (metadata->is_directory) co_return co_await upload_tree(job, local);
  job.record->total = metadata->size;
  co_return co_await upload_file(job, local, job.record->remote_path, metadata->size);
}

}  // namespace

awaitable<void> run_upload(TransferJob job) { detail::finish_record(*job.record, co_await upload(job)); }

}  // namespace vorpex::transfer
