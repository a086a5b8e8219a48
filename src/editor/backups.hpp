// The backups a failed save left beside a file, and putting one back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.hpp"
#include "editor/save.hpp"

namespace vorpex::editor {

inline constexpr std::size_t kMaxListedBackups = 20;

// The backup paths of `path`, newest stamp first, at most kMaxListedBackups.
Task<std::vector<std::string>> list_backups(std::shared_ptr<sftp::Client> client, std::string path);

struct RestoreRequest {
  std::string path;
  std::string backup_path;
  std::optional<Baseline> baseline;  // null: no conflict check
  bool force = false;
};

// Parks the current file under a pre-restore name and moves the backup into its place.
Task<SaveOutcome> restore_backup(std::shared_ptr<sftp::Client> client, RestoreRequest request);

}  // namespace vorpex::editor
