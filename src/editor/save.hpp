// Saving the editor's bytes over the file it opened: the checks every save begins with,
// and the direct save over SFTP (temporary file, backup, rename, rollback).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "core/task.hpp"
#include "editor/content.hpp"
#include "sftp/client.hpp"

namespace vorpex::editor {

struct Saved {
  Baseline baseline;  // of the file now on the server
  std::optional<std::string> backup_path;
  std::optional<std::string> mode_warning;
};
// Someone changed the file since the editor read it; nothing was written.
struct Conflict {
  Bytes remote;
  Baseline remote_baseline;
};
using SaveOutcome = std::variant<Saved, Conflict>;

// The target as the common checks found it.
struct CurrentFile {
  std::string target;  // canonical path
  sftp::Attributes attrs;
  Bytes bytes;
  Baseline baseline;
};

// The parameter error for saving into /proc, /sys or /dev.
Status check_save_path(std::string_view path);

// REALPATH, STAT (the file must exist: saving never creates one) and the whole read.
Task<CurrentFile> read_current(std::shared_ptr<sftp::Client> client, std::string path);

// A conflict when `expected` differs from what is on the server now, unless forced.
std::optional<Conflict> find_conflict(const CurrentFile& current, const Baseline& expected, bool force);

// Temporary file with the target's mode, target to backup, temporary to target, with
// the rollback when the last rename fails. The backup is removed once the new file is in.
Task<Saved> save_direct(std::shared_ptr<sftp::Client> client, const CurrentFile& current, ByteView body);

// When a direct save fails because the server refused the write for lack of permission:
// the view then offers the elevated save instead of a dead end.
bool is_permission_refusal(const AppError& error);

}  // namespace vorpex::editor
