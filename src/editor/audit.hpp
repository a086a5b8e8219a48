// The local record of privileged saves: one row per elevated save attempt. Passwords,
// file contents and stamps are never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "store/database.hpp"

namespace vorpex::editor {

inline constexpr std::int64_t kAuditDefaultLimit = 50;
inline constexpr std::int64_t kAuditMaxLimit = 200;

struct AuditEntry {
  std::int64_t id = 0;
  std::int64_t host_id = 0;
  std::string remote_path;    // as the request named it
  std::string elevated_mode;  // "passwordless" or "password"
  bool forced = false;
  std::string result;  // "success", "conflict" or "failed"
  std::int64_t bytes = 0;
  std::int64_t created_at = 0;
};

// `created_at` is set here; `id` is ignored.
Status insert_audit(store::Database& db, const AuditEntry& entry);

// Newest first; every host when `host_id` is null; at most `limit` rows (capped at 200,
// 50 when null).
Result<std::vector<AuditEntry>> list_audit(store::Database& db, std::optional<std::int64_t> host_id,
                                           std::optional<std::int64_t> limit);

}  // namespace vorpex::editor
