// The common checks and the direct save.
#include "editor/save.hpp"

#include <fmt/format.h>

#include "editor/names.hpp"
#include "editor/remote_io.hpp"

namespace vorpex::editor {
namespace {

using namespace sftp::open_flag;

// Both names come from one stamp within one save.
struct SaveNames {
  std::string temporary;
  std::string backup;
};

// Writes the temporary file with the target's mode. A failed write or close removes it
// (when the server can still be reached): its bytes are incomplete, and on a full disk it
// would hold the very space the next save needs.
Task<void> write_temporary(std::shared_ptr<sftp::Client> client, std::string temporary, std::uint32_t mode,
                           ByteView body) {
  sftp::Attributes attrs;
  attrs.permissions = mode;
  // The exclusive create never opens an existing file of that name, and the mode is given when the
  // file is created.
  auto handle = co_await client->open(temporary, write | create | truncate | exclusive, attrs);
  if (!handle) co_return tl::unexpected(transfer_step("创建临时文件失败: {}", handle.error()));
  auto written = co_await write_remote(client, *handle, body);
  if (!written) {
    // The close result is ignored, and the removal is best effort; the write's error is the one
    // reported.
    co_await client->close(*handle);
    co_await client->remove(temporary);
    co_return tl::unexpected(transfer_step("写入临时文件失败: {}", written.error()));
  }
  auto closed = co_await client->close(*handle);
  if (!closed) {
    co_await client->remove(temporary);
    co_return tl::unexpected(transfer_step("关闭临时文件失败: {}", closed.error()));
  }
  co_return Result<void>{};
}

// Parks the old file, moves the new one in, and puts the old one back when that fails.
Task<void> swap_in(std::shared_ptr<sftp::Client> client, std::string target, SaveNames names) {
  // The target is parked first, so if the rename fails the old file is still in place and only the
  // temporary file is removed.
  auto parked = co_await client->rename(target, names.backup);
  if (!parked) {
    co_await client->remove(names.temporary);
    co_return tl::unexpected(transfer_step("备份原文件失败: {}", parked.error()));
  }
  auto moved = co_await client->rename(names.temporary, target);
  if (moved) co_return Result<void>{};
  // The new file did not move in, so the backup is renamed back to the target; the reported error
  // is the failed move's.
  co_await client->remove(names.temporary);
  auto restored = co_await client->rename(names.backup, target);
  if (restored) co_return tl::unexpected(transfer_step("写入远端文件失败: {}", moved.error()));
  // Both renames failed, so the message names the backup path for manual recovery.
  co_return errors::transfer(fmt::format("写入失败且自动回滚失败：{}；请从备份 {} 手动恢复（回滚错误：{}）",
                                         moved.error().detail, names.backup, restored.error().detail));
}

}  // namespace

Status check_save_path(std::string_view path) {
  if (is_protected_path(path)) return errors::parameter("不允许写该系统路径下的文件");
  return {};
}

Task<CurrentFile> read_current(std::shared_ptr<sftp::Client> client, std::string path) {
  auto target = co_await client->realpath(std::move(path));
  if (!target) co_return tl::unexpected(transfer_step("解析远端路径失败: {}", target.error()));
  auto attrs = co_await client->stat(*target);
  if (!attrs) co_return tl::unexpected(transfer_step("读取远端文件属性失败: {}", attrs.error()));
  auto bytes = co_await read_remote(client, *target);
  if (!bytes) co_return tl::unexpected(transfer_step("读取远端文件失败: {}", bytes.error()));
  auto baseline = make_baseline(*attrs, sha256_hex(*bytes));
  co_return CurrentFile{std::move(*target), std::move(*attrs), std::move(*bytes), std::move(baseline)};
}

std::optional<Conflict> find_conflict(const CurrentFile& current, const Baseline& expected, bool force) {
  // `force` skips the comparison entirely; otherwise the whole Baseline (attributes and hash) must
  // match.
  if (force || current.baseline == expected) return std::nullopt;
  // The conflict carries a copy of the server's current bytes and baseline.
  return Conflict{current.bytes, current.baseline};
}

Task<Saved> save_direct(std::shared_ptr<sftp::Client> client, const CurrentFile& current, ByteView body) {
  // When the server reports no permissions, the new file gets 0644.
  const std::uint32_t mode = current.attrs.permissions.value_or(0644);
  const auto split = split_path(current.target);
  const auto stamp = make_stamp();
  SaveNames names{temporary_name(split, stamp), backup_name(split, stamp)};
  if (auto w = co_await write_temporary(client, names.temporary, mode, body); !w)
    co_return tl::unexpected(std::move(w.error()));
  if (auto s = co_await swap_in(client, current.target, names); !s) co_return tl::unexpected(std::move(s.error()));
  Saved saved;
  // A failed STAT here only skips the mode check; the warning prints both modes in octal.
  auto after = co_await client->stat(current.target);
  if (after && after->permissions && *after->permissions != mode)
    saved.mode_warning = fmt::format("权限未恢复：期望 {:o}，实际 {:o}；请手动 chmod", mode, *after->permissions);
  auto again = co_await client->stat(current.target);
  if (!again) co_return tl::unexpected(transfer_step("读取保存后属性失败: {}", again.error()));
  // The hash is taken from `body`, the bytes just written, not from a re-read.
  saved.baseline = make_baseline(*again, sha256_hex(body));
  // The backup's removal result is ignored.
  co_await client->remove(names.backup);
  co_return saved;
}

bool is_permission_refusal(const AppError& error) {
  // This relies on the step prefixes that write_temporary and swap_in put before the server's
  // text, so only refusals to create the temporary file or to park the original qualify.
  return error.kind == AppError::Kind::transfer &&
         (error.detail.starts_with("创建临时文件失败: ") || error.detail.starts_with("备份原文件失败: ")) &&
         error.detail.find("Permission denied") != std::string::npos;
}

}  // namespace vorpex::editor
