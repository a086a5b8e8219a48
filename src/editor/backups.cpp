// Listing and restoring backups.
#include "editor/backups.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "editor/names.hpp"
#include "editor/remote_io.hpp"

namespace vorpex::editor {
namespace {

// The target's conflict check, when the caller sent a baseline.
Task<std::optional<Conflict>> check_target(std::shared_ptr<sftp::Client> client, std::string target,
                                           Baseline expected, bool force) {
  // Reads the target's current attributes and bytes and fingerprints them. find_conflict then
  // compares that fingerprint with the caller's baseline, with `force` passed through. An empty
  // optional means there is no conflict.
  auto attrs = co_await client->stat(target);
  if (!attrs) co_return tl::unexpected(transfer_step("读取远端文件属性失败: {}", attrs.error()));
  auto bytes = co_await read_remote(client, target);
  if (!bytes) co_return tl::unexpected(transfer_step("读取远端文件失败: {}", bytes.error()));
  auto baseline = make_baseline(*attrs, sha256_hex(*bytes));
  CurrentFile current{std::move(target), std::move(*attrs), std::move(*bytes), std::move(baseline)};
  co_return find_conflict(current, expected, force);
}

// Steps 5 to 8: the current file aside, the backup in, the new baseline.
Task<SaveOutcome> swap_backup(std::shared_ptr<sftp::Client> client, std::string target, std::string backup,
                              Bytes content) {
  // The parked name is built from the target's directory and name plus a fresh stamp.
  const auto pre_restore = pre_restore_name(split_path(target), make_stamp());
  if (auto moved = co_await client->rename(target, pre_restore); !moved)
    co_return tl::unexpected(transfer_step("移动当前文件失败: {}", moved.error()));
  // If moving the backup into place fails, the current file is renamed back from its parked name.
  // The result of that rollback rename is not checked.
  if (auto restored = co_await client->rename(backup, target); !restored) {
    co_await client->rename(pre_restore, target);
    co_return tl::unexpected(transfer_step("恢复备份失败: {}", restored.error()));
  }
  // The new baseline uses the attributes stat reports after the swap and the digest of the backup
  // bytes read earlier. The target is not read again.
  auto attrs = co_await client->stat(target);
  if (!attrs) co_return tl::unexpected(transfer_step("读取恢复后属性失败: {}", attrs.error()));
  // The pre-restore path is returned inside Saved, so the caller learns where the previous file
  // was parked.
  co_return SaveOutcome(Saved{make_baseline(*attrs, sha256_hex(content)), pre_restore, std::nullopt});
}

}  // namespace

// Resolves the path with realpath, lists its directory, and keeps the entries whose names start
// with backup_prefix of the file name. All kept paths share the directory and prefix, so the
// descending string sort is decided by whatever follows the prefix. The list is then cut to
// kMaxListedBackups.
Task<std::vector<std::string>> list_backups(std::shared_ptr<sftp::Client> client, std::string path) {
  auto canonical = co_await client->realpath(std::move(path));
  if (!canonical) co_return tl::unexpected(transfer_step("解析远端路径失败: {}", canonical.error()));
  const auto split = split_path(*canonical);
  auto entries = co_await client->read_directory(split.dir);
  if (!entries) co_return tl::unexpected(transfer_step("读取备份目录失败: {}", entries.error()));
  const auto prefix = backup_prefix(split.name);
  std::vector<std::string> paths;
  for (const auto& e : *entries)
    if (e.name.starts_with(prefix)) paths.push_back(join_path(split.dir, e.name));
  std::sort(paths.begin(), paths.end(), std::greater<>());
  if (paths.size() > kMaxListedBackups) paths.resize(kMaxListedBackups);
  co_return paths;
}

Task<SaveOutcome> restore_backup(std::shared_ptr<sftp::Client> client, RestoreRequest request) {
  auto target = co_await client->realpath(request.path);
  if (!target) co_return tl::unexpected(transfer_step("解析远端路径失败: {}", target.error()));
  // The target is checked through realpath, but the backup path is checked against the protected
  // file systems exactly as the request gave it.
  if (is_protected_path(request.backup_path)) co_return errors::parameter("备份路径不合法");
  // The conflict check runs only when a baseline was sent. A conflict is returned as the outcome
  // before any file is read or moved.
  if (request.baseline) {
    auto conflict = co_await check_target(client, *target, *request.baseline, request.force);
    if (!conflict) co_return tl::unexpected(std::move(conflict.error()));
    if (*conflict) co_return SaveOutcome(std::move(**conflict));
  }
  // The backup is read in full before any rename, so a failed read leaves both files where they
  // were.
  auto content = co_await read_remote(client, request.backup_path);
  if (!content) co_return tl::unexpected(transfer_step("读取备份失败: {}", content.error()));
  co_return co_await swap_backup(client, std::move(*target), std::move(request.backup_path), std::move(*content));
}

}  // namespace vorpex::editor
