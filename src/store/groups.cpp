// Statements of the groups and tags tables.
#include "store/groups.hpp"

#include "core/strings.hpp"

namespace vorpex::store {

void tag_invoke(json::value_from_tag, json::value& out, const Tag& tag) {
  json::object o;
  tag_fields(tag, [&o](std::string_view key, const auto& value) { o.emplace(key, value); });
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const Group& group) {
  out = json::object{
      {"id", group.id}, {"name", group.name}, {"parentId", json_or_null(group.parent_id)}, {"sortOrder", group.sort_order}};
}

Result<std::vector<Group>> list_groups(Database& db) {
  auto st = db.prepare("SELECT id, name, parent_id, sort_order FROM groups ORDER BY sort_order ASC, name ASC");
  if (!st) return tl::unexpected(st.error());
  std::vector<Group> groups;
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return groups;
    groups.push_back(Group{st->int64(0), st->text(1), st->opt_int64(2), st->int64(3)});
  }
}

Result<std::int64_t> create_group(Database& db, std::string_view name, std::optional<std::int64_t> parent_id) {
  const auto trimmed = text::trim(name);
  if (trimmed.empty()) return errors::parameter("分组名不能为空");
  auto st = db.prepare("INSERT INTO groups (name, parent_id) VALUES (?1, ?2)");
  if (!st) return tl::unexpected(st.error());
  if (auto s = st->bind(1, trimmed).bind(2, parent_id).run(); !s) return tl::unexpected(s.error());
  return db.last_insert_rowid();
}

Status rename_group(Database& db, std::int64_t id, std::string_view name) {
  auto st = db.prepare("UPDATE groups SET name = ?2 WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  // Bound as a std::string: an empty view may carry no pointer, which SQLite takes as NULL.
  return st->bind(1, id).bind(2, std::string(text::trim(name))).run();
}

Status delete_group(Database& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM groups WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, id).run();
}

Status reorder_groups(Database& db, const std::vector<std::int64_t>& ids) {
  return db.transaction([&]() -> Status {
    auto st = db.prepare("UPDATE groups SET sort_order = ?2 WHERE id = ?1");
    if (!st) return tl::unexpected(st.error());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      st->reset();
      if (auto s = st->bind(1, ids[i]).bind(2, static_cast<std::int64_t>(i)).run(); !s) return s;
    }
    return {};
  });
}

Result<std::vector<Tag>> list_tags(Database& db) {
  auto st = db.prepare("SELECT id, name, color FROM tags ORDER BY name ASC");
  if (!st) return tl::unexpected(st.error());
  std::vector<Tag> tags;
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return tags;
    tags.push_back(Tag{st->int64(0), st->text(1), st->text(2)});
  }
}

Result<Tag> upsert_tag(Database& db, std::string_view name, std::string_view color) {
  const auto trimmed = text::trim(name);
  if (trimmed.empty()) return errors::parameter("标签名不能为空");
  auto upsert = db.prepare(
      "INSERT INTO tags (name, color) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET color = excluded.color");
  if (!upsert) return tl::unexpected(upsert.error());
  if (auto s = upsert->bind(1, trimmed).bind(2, std::string(color)).run(); !s) return tl::unexpected(s.error());

  auto select = db.prepare("SELECT id, name, color FROM tags WHERE name = ?1");
  if (!select) return tl::unexpected(select.error());
  auto row = select->bind(1, trimmed).step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return errors::internal("标签写入后未找到");
  return Tag{select->int64(0), select->text(1), select->text(2)};
}

Status delete_tag(Database& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM tags WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, id).run();
}

}  // namespace vorpex::store
