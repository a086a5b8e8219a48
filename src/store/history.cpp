// Command history rows: recording with merge and cap, filtered listing, clearing.
#include "store/history.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "core/time.hpp"
#include "store/command_mask.hpp"

namespace vorpex::store {
namespace {

// Used when the caller passes no limit. An explicit limit is clamped into 1..kMaxListLimit
// instead, so 0 gives 1 row and 5000 gives 1000.
constexpr std::int64_t kDefaultListLimit = 200;
constexpr std::int64_t kMaxListLimit = 1000;

// The command of the host's newest entry, if it has one.
Result<std::optional<std::string>> newest_command(Database& db, std::int64_t host_id) {
  // Newest means highest id, not latest created_at. A merged repeat only has its time refreshed
  // and keeps its id, so it stays the newest row.
  auto st = db.prepare("SELECT command FROM command_history WHERE host_id = ?1 ORDER BY id DESC LIMIT 1");
  if (!st) return tl::unexpected(st.error());
  auto row = st->bind(1, host_id).step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(st->text(0));
}

// Handles a repeat of the newest command: it bumps that row's created_at and returns its id,
// keeping the row's cwd and command. Both statements pick the row with the same highest-id rule,
// and the caller's transaction keeps it the same row between them.
Result<std::int64_t> refresh_newest(Database& db, std::int64_t host_id) {
  auto update = db.prepare(
      "UPDATE command_history SET created_at = ?1 WHERE id = (SELECT id FROM command_history WHERE host_id = ?2 "
      "ORDER BY id DESC LIMIT 1)");
  if (!update) return tl::unexpected(update.error());
  if (auto s = update->bind(1, now_unix()).bind(2, host_id).run(); !s) return tl::unexpected(s.error());
  auto select = db.prepare("SELECT id FROM command_history WHERE host_id = ?1 ORDER BY id DESC LIMIT 1");
  if (!select) return tl::unexpected(select.error());
  auto row = select->bind(1, host_id).step();
  if (!row) return tl::unexpected(row.error());
  // No row means the host has no history. record_command calls this only after finding a newest
  // row, so this case is reported as a database error.
  if (!*row) return errors::database("查询没有返回任何行");
  return select->int64(0);
}

Result<std::int64_t> append_and_trim(Database& db, std::int64_t host_id, std::string_view command,
                                     std::string_view cwd) {
  auto insert = db.prepare("INSERT INTO command_history (host_id, command, cwd, created_at) VALUES (?1,?2,?3,?4)");
  if (!insert) return tl::unexpected(insert.error());
  if (auto s = insert->bind(1, host_id).bind(2, command).bind(3, cwd).bind(4, now_unix()).run(); !s)
    return tl::unexpected(s.error());
  const std::int64_t id = db.last_insert_rowid();
  // Keeps the host's kHistoryPerHost rows with the highest ids. ?1 appears twice but is bound
  // once. With 500 kept, the 501st insert deletes that host's lowest-id row.
  auto trim = db.prepare(
      "DELETE FROM command_history WHERE host_id = ?1 AND id NOT IN (SELECT id FROM command_history WHERE "
      "host_id = ?1 ORDER BY id DESC LIMIT ?2)");
  if (!trim) return tl::unexpected(trim.error());
  if (auto s = trim->bind(1, host_id).bind(2, kHistoryPerHost).run(); !s) return tl::unexpected(s.error());
  return id;
}

// A bound parameter whose own LIKE wildcards keep their meaning.
std::string like_pattern(std::string_view query) { return "%" + std::string(query) + "%"; }

}  // namespace

void tag_invoke(json::value_from_tag, json::value& out, const HistoryEntry& h) {
  out = json::object{
      {"id", h.id}, {"hostId", h.host_id}, {"command", h.command}, {"cwd", h.cwd}, {"createdAt", h.created_at}};
}

Result<std::int64_t> record_command(Locked<Database>& locked, std::int64_t host_id, std::string_view command,
                                    std::optional<std::string_view> cwd) {
  // Masking comes before trimming and before the repeat test, so the masked text is what gets
  // compared and stored. A command that masks and trims to nothing returns 0 without locking the
  // database.
  const std::string masked = mask_command(command);
  const std::string_view text = text::trim(masked);
  if (text.empty()) return 0;

  auto db = locked.lock();
  if (!db) return tl::unexpected(db.error());
  // One transaction, so an insert is never left behind without its trim.
  return (*db)->transaction([&]() -> Result<std::int64_t> {
    auto newest = newest_command(**db, host_id);
    if (!newest) return tl::unexpected(newest.error());
    // The comparison is exact on the trimmed, masked text. Typing "ls" then " ls " merges into one
    // row and returns its id, while "ls" then "LS" adds a second row.
    if (*newest && **newest == text) return refresh_newest(**db, host_id);
    return append_and_trim(**db, host_id, text, cwd.value_or(""));
  });
}

Result<std::vector<HistoryEntry>> list_command_history(Database& db, std::optional<std::int64_t> host_id,
                                                       std::optional<std::string_view> query,
                                                       std::optional<std::int64_t> limit) {
  const std::string_view needle = query ? text::trim(*query) : std::string_view{};
  const std::int64_t rows = limit ? std::clamp(*limit, std::int64_t{1}, kMaxListLimit) : kDefaultListLimit;

  std::string sql = "SELECT id, host_id, command, cwd, created_at FROM command_history";
  std::string conditions;
  // Placeholders are numbered in the order the conditions are added. A host and a query give
  // host_id = ?1, command LIKE ?2, LIMIT ?3; a query alone gives LIKE ?1, LIMIT ?2.
  int param = 0;
  const auto add = [&](std::string condition) {
    conditions += conditions.empty() ? " WHERE " : " AND ";
    conditions += condition;
  };
  if (host_id) add(fmt::format("host_id = ?{}", ++param));
  if (!needle.empty()) add(fmt::format("command LIKE ?{}", ++param));
  sql += conditions;
  sql += fmt::format(" ORDER BY id DESC LIMIT ?{}", ++param);

  auto st = db.prepare(sql);
  if (!st) return tl::unexpected(st.error());
  // Restarted so the binds below walk the same numbers in the same order as the SQL was built. The
  // two sequences must stay in step.
  param = 0;
  if (host_id) st->bind(++param, *host_id);
  if (!needle.empty()) st->bind(++param, like_pattern(needle));
  st->bind(++param, rows);

  std::vector<HistoryEntry> out;
  // Rows come back newest first. The first step that yields no row ends the loop and returns what
  // was collected.
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return out;
    out.push_back({st->int64(0), st->int64(1), st->text(2), st->text(3), st->int64(4)});
  }
}

Status clear_command_history(Database& db, std::optional<std::int64_t> host_id) {
  // The statement is chosen by whether host_id is present, so there is no ?1 to bind when clearing
  // every host.
  auto st = db.prepare(host_id ? "DELETE FROM command_history WHERE host_id = ?1" : "DELETE FROM command_history");
  if (!st) return tl::unexpected(st.error());
  if (host_id) st->bind(1, *host_id);
  return st->run();
}

}  // namespace vorpex::store
