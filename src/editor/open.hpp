// Opening a remote file for editing: every refusal happens before a byte is returned,
// and nothing on the server changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/task.hpp"
#include "editor/content.hpp"
#include "sftp/client.hpp"

namespace vorpex::editor {

struct EditorFile {
  std::string path;  // canonical: the editor saves here
  Eol eol = Eol::none;
  bool bom = false;
  bool mixed_eol = false;
  std::string language;
  bool read_only = false;  // no write bit at all (or no permissions reported)
  std::uint32_t mode = 0;  // file-type bits included; 0 when absent
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  Baseline baseline;
  bool soft_limit_mode = false;
  Bytes content;
  std::optional<std::string> warning;
};

// The parameter error for a requested path in /proc, /sys or /dev, checked before the
// session is looked up.
Status check_open_path(std::string_view path);

// REALPATH, the link check, STAT, the size limit, the read, the limit again, the scan.
Task<EditorFile> open_remote_file(std::shared_ptr<sftp::Client> client, std::string path);

// "文件 {} 超过 8.0 MiB 硬上限" with `advice` appended when given.
AppError hard_limit_error(std::string_view path, bool advice);

}  // namespace vorpex::editor
