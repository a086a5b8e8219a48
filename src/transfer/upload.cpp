// Uploads: one local file, or a local tree with its empty directories, to the remote side.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "core/blocking.hpp"
#include "core/os_text.hpp"
#include "sftp/stream.hpp"
#include "transfer/local_files.hpp"
#include "transfer/tasks.hpp"

namespace vorpex::transfer {
namespace {

using boost::asio::awaitable;

// The step's message with the file system's or the server's text inside.
tl::unexpected<AppError> step_failed(std::string_view step, const AppError& error) {
  return errors::transfer(fmt::format("{}: {}", step, error.detail));
}

// Streams `input` into the open remote `handle`; the record counts what the server
// confirmed. Stops at the cancel flag, checked before every chunk.
awaitable<Status> copy_to_remote(const TransferJob& job, InputFile& input, const std::string& handle) {
  sftp::FileWriter writer(job.client, handle, [record = job.record](std::uint64_t n) { record->transferred += n; });
  Bytes buffer(sftp::kChunkBytes);
  for (;;) {
    if (job.record->cancel_requested()) co_return errors::cancelled();
    auto n = co_await on_blocking(job.workers, [&input, &buffer] { return input.read(buffer); });
    if (!n) co_return step_failed("读取本地文件失败", n.error());
    if (*n == 0) break;
    if (auto written = co_await writer.write(ByteView(buffer.data(), *n)); !written) {
      co_return step_failed("写入远端失败", written.error());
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
  co_await client.remove(part);
  co_return errors::transfer(
      fmt::format("重命名临时文件失败: {}（首次尝试: {}）", second.error().detail, first.error().detail));
}

// The remote half of a file's upload: part file, copy, close, rename.
awaitable<Status> send_file(const TransferJob& job, InputFile& input, const std::string& target) {
  const std::string part = part_name(target);
  auto handle = co_await job.client->open(
      part, sftp::open_flag::write | sftp::open_flag::create | sftp::open_flag::truncate);
  if (!handle) co_return step_failed("创建远端文件失败", handle.error());

  auto copied = co_await copy_to_remote(job, input, *handle);
  if (!copied) {
    co_await job.client->close(*handle);
    co_await job.client->remove(part);
    co_return copied;
  }
  if (auto closed = co_await job.client->close(*handle); !closed) {
    co_await job.client->remove(part);
    co_return step_failed("关闭远端文件失败", closed.error());
  }
  co_return co_await move_onto_target(*job.client, part, target);
}

// The local file is opened and closed on a worker, like every other local file call.
awaitable<Status> upload_file(const TransferJob& job, const fs::path& local, const std::string& target) {
  std::optional<InputFile> input;
  auto opened = co_await on_blocking(job.workers, [&input, &local]() -> Status {
    auto file = InputFile::open(local);
    if (!file) return tl::unexpected(file.error());
    input.emplace(std::move(*file));
    return {};
  });
  if (!opened) co_return step_failed("打开本地文件失败", opened.error());
  auto sent = co_await send_file(job, *input, target);
  co_await on_blocking(job.workers, [&input] {
    input.reset();
    return true;
  });
  co_return sent;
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
  for (const auto& item : *items) {
    if (item.is_directory) continue;
    if (job.record->cancel_requested()) co_return errors::cancelled();
    if (auto done = co_await upload_file(job, item.path, remote_root + "/" + item.relative); !done) co_return done;
  }
  co_return Status{};
}

awaitable<Status> upload(const TransferJob& job) {
  const fs::path local = text::utf8_path(job.record->local_path);
  auto metadata = co_await on_blocking(job.workers, [&local] { return local_metadata(local); });
  if (!metadata) co_return step_failed("读取本地文件属性失败", metadata.error());
  if (metadata->is_directory) co_return co_await upload_tree(job, local);
  job.record->total = metadata->size;
  co_return co_await upload_file(job, local, job.record->remote_path);
}

}  // namespace

awaitable<void> run_upload(TransferJob job) { detail::finish_record(*job.record, co_await upload(job)); }

}  // namespace vorpex::transfer
