// Snippet rows: listing, saving (update or append), deleting.
#include "store/snippets.hpp"

#include "core/strings.hpp"
#include "core/time.hpp"

namespace vorpex::store {
namespace {

// The id is bound to ?1 although it comes first in the WHERE clause. A missing id updates no row
// and still succeeds.
Status update_snippet(Database& db, std::int64_t id, std::string_view name, std::string_view command) {
  auto st = db.prepare("UPDATE snippets SET name = ?2, command = ?3 WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, id).bind(2, name).bind(3, command).run();
}

Result<std::int64_t> next_sort_order(Database& db) {
  // The new snippet goes one past the largest order: an empty table gives 0, and a largest order
  // of 4 gives 5. Gaps left by deletes are never refilled.
  auto st = db.prepare("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM snippets");
  if (!st) return tl::unexpected(st.error());
  auto row = st->step();
  if (!row) return tl::unexpected(row.error());
  // The aggregate query yields a row even on an empty table; the 0 covers a step that still
  // reports none.
  return *row ? st->int64(0) : 0;
}

Result<std::int64_t> insert_snippet(Database& db, std::string_view name, std::string_view command) {
  auto order = next_sort_order(db);
  if (!order) return tl::unexpected(order.error());
  auto st = db.prepare("INSERT INTO snippets (name, command, sort_order, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return tl::unexpected(st.error());
  if (auto s = st->bind(1, name).bind(2, command).bind(3, *order).bind(4, now_unix()).run(); !s)
    return tl::unexpected(s.error());
  // The id is read right after the insert on the same connection, so it is the id of the row just
  // added.
  return db.last_insert_rowid();
}

}  // namespace

// The JSON keys are camelCase, unlike the struct's field names.
void tag_invoke(json::value_from_tag, json::value& out, const Snippet& s) {
  out = json::object{
      {"id", s.id}, {"name", s.name}, {"command", s.command}, {"sortOrder", s.sort_order}, {"createdAt", s.created_at}};
}

Result<std::vector<Snippet>> list_snippets(Database& db) {
  auto st = db.prepare(
      "SELECT id, name, command, sort_order, created_at FROM snippets ORDER BY sort_order ASC, id ASC");
  if (!st) return tl::unexpected(st.error());
  std::vector<Snippet> out;
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return out;
    // The column order of the SELECT matches the field order of Snippet, which this aggregate
    // initialisation depends on.
    out.push_back({st->int64(0), st->text(1), st->text(2), st->int64(3), st->int64(4)});
  }
}

Result<std::int64_t> save_snippet(Database& db, std::optional<std::int64_t> id, std::string_view name,
                                  std::string_view command) {
  // The trimmed texts are what gets stored. The name is checked first, so when both are blank only
  // the name error is returned.
  const auto trimmed_name = text::trim(name);
  const auto trimmed_command = text::trim(command);
  if (trimmed_name.empty()) return errors::parameter("片段名称不能为空");
  if (trimmed_command.empty()) return errors::parameter("片段命令不能为空");
  if (!id) return insert_snippet(db, trimmed_name, trimmed_command);
  if (auto s = update_snippet(db, *id, trimmed_name, trimmed_command); !s) return tl::unexpected(s.error());
  // The given id comes back even when no row had it.
  return *id;
}

Status delete_snippet(Database& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM snippets WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, id).run();
}

}  // namespace vorpex::store
