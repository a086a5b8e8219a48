// Host groups (nested, ordered) and tags (named, coloured). Every function runs SQL on
// a connection whose `lock_db` the caller holds; failures of a statement are database
// errors with SQLite's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "store/database.hpp"

namespace vorpex::store {

struct Tag {
  std::int64_t id = 0;
  std::string name;
  std::string color;

  friend bool operator==(const Tag&, const Tag&) = default;
};

// The tag's JSON keys in order, each handed to `field` with its value; the JSON document
// and the JSON text of a listing are both made from this one list.
template <class F>
void tag_fields(const Tag& tag, F&& field) {
  field("id", tag.id);
  field("name", tag.name);
  field("color", tag.color);
}

struct Group {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> parent_id;
  std::int64_t sort_order = 0;

  friend bool operator==(const Group&, const Group&) = default;
};

// JSON shapes for the interface: {id, name, color} and {id, name, parentId, sortOrder}.
void tag_invoke(json::value_from_tag, json::value& out, const Tag& tag);
void tag_invoke(json::value_from_tag, json::value& out, const Group& group);

// By sort order, then name.
Result<std::vector<Group>> list_groups(Database& db);
// The name is trimmed; an empty one is the parameter error "分组名不能为空". The parent
// is checked only by its foreign key. Returns the new group's id.
Result<std::int64_t> create_group(Database& db, std::string_view name, std::optional<std::int64_t> parent_id);
// The name is trimmed and may end up empty. An unknown id changes nothing.
Status rename_group(Database& db, std::int64_t id, std::string_view name);
// Sub-groups go with it; the hosts of every deleted group stay, without a group.
Status delete_group(Database& db, std::int64_t id);
// Gives ids[i] the sort order i, in one transaction; parents stay as they are.
Status reorder_groups(Database& db, const std::vector<std::int64_t>& ids);

// By name.
Result<std::vector<Tag>> list_tags(Database& db);
// Creates the tag, or sets the colour of the tag of that (trimmed) name. An empty name
// is the parameter error "标签名不能为空". Returns the stored tag.
Result<Tag> upsert_tag(Database& db, std::string_view name, std::string_view color);
// Also takes the tag off every host.
Status delete_tag(Database& db, std::int64_t id);

}  // namespace vorpex::store
