// Host import (preview, then import with alias de-duplication and jump-host resolution)
// and export in the OpenSSH or JSON form. File work runs without any lock; functions
// taking `Database&` run SQL and expect the caller to hold `lock_db` for the whole call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "store/database.hpp"
#include "store/import_candidate.hpp"

namespace vorpex::store {

// Where "~" points and which login name a host without one gets.
struct ExchangeEnvironment {
  std::optional<std::filesystem::path> home;
  std::string default_user;

  // The current user's, from the platform.
  static ExchangeEnvironment current();
};

struct ImportFile {
  std::filesystem::path path;  // as resolved
  ParsedHostFile parsed;
};

struct ImportPreview {
  ImportFile file;
  std::int64_t duplicates = 0;  // candidates matching a saved host
};

struct ImportCounts {
  std::int64_t imported = 0;
  std::int64_t skipped = 0;
};

// {path, format, candidates, warnings, duplicates} and {imported, skipped}.
void tag_invoke(json::value_from_tag, json::value& out, const ImportPreview& preview);
void tag_invoke(json::value_from_tag, json::value& out, const ImportCounts& counts);

// No path (or a blank one) means ~/.ssh/config; a leading "~/" is the home folder.
std::filesystem::path resolve_import_path(const std::optional<std::string>& path, const ExchangeEnvironment& env);

// Reads and parses the file. Unreadable: parameter error "无法读取 {path}: {reason}";
// broken JSON: parameter error "{path}: JSON 解析失败: {reason}". Problems inside an
// OpenSSH file are warnings, never errors.
Result<ImportFile> read_import_file(const std::optional<std::string>& path, const ExchangeEnvironment& env);

Result<ImportPreview> preview_import(Database& db, ImportFile file);

// Skips candidates that match a saved host (address, port, user), gives the others
// free aliases ("web", "web 2", ...), stores them without secrets, then binds their
// jump-host texts to saved or newly imported hosts. On a store failure the hosts
// written before it stay and the error is returned.
Result<ImportCounts> import_hosts(Database& db, const ImportFile& file);

struct ExportText {
  std::string text;
  std::int64_t hosts = 0;
};

// The catalogue as an OpenSSH configuration (format "sshConfig" or "ssh", any case) or
// as the JSON host file (anything else).
Result<ExportText> render_export(Database& db, std::string_view format);

// Blank: parameter error "导出路径不能为空"; a leading "~/" is the home folder.
Result<std::filesystem::path> resolve_export_path(std::string_view path, const ExchangeEnvironment& env);

// Creates missing folders, then replaces the file through a temporary one beside it.
// Failures: parameter errors "无法创建目录 {dir}: {reason}" / "无法写入 {path}: {reason}".
Status write_export_file(const std::filesystem::path& path, std::string_view text);

}  // namespace vorpex::store
