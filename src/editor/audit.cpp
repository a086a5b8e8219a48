// Audit rows in and out.
#include "editor/audit.hpp"

#include <algorithm>

#include "core/time.hpp"

namespace vorpex::editor {

// Binds the entry's fields to the placeholders in column order and stores `forced` as 0 or 1.
// `created_at` comes from now_unix(), so the entry's own `id` and `created_at` are ignored. The
// result is either the prepare error or the status of run.
Status insert_audit(store::Database& db, const AuditEntry& entry) {
  auto st = db.prepare(
      "INSERT INTO editor_audit (host_id, remote_path, elevated_mode, forced, result, bytes, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, entry.host_id)
      .bind(2, entry.remote_path)
      .bind(3, entry.elevated_mode)
      .bind(4, entry.forced ? 1 : 0)
      .bind(5, entry.result)
      .bind(6, entry.bytes)
      .bind(7, now_unix())
      .run();
}

// A null `?1` matches every row, because the `IS NULL` branch is true. Otherwise only rows of that
// host match. Rows with equal `created_at` are ordered by id, newest first. The limit works like
// this: 500 becomes 200, null becomes 50, and 30 stays 30.
Result<std::vector<AuditEntry>> list_audit(store::Database& db, std::optional<std::int64_t> host_id,
                                           std::optional<std::int64_t> limit) {
  auto st = db.prepare(
      "SELECT id, host_id, remote_path, elevated_mode, forced, result, bytes, created_at FROM editor_audit "
      "WHERE ?1 IS NULL OR host_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, host_id).bind(2, limit ? std::min(*limit, kAuditMaxLimit) : kAuditDefaultLimit);
  std::vector<AuditEntry> out;
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    // step yields false once there are no more rows, which ends the list.
    if (!*row) return out;
    out.push_back({st->int64(0), st->int64(1), st->text(2), st->text(3), st->int64(4) != 0, st->text(5),
                   st->int64(6), st->int64(7)});
  }
}

}  // namespace vorpex::editor
