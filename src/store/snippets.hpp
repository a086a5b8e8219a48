// Command snippets shared by all hosts, kept in the user's order.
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

struct Snippet {
  std::int64_t id;
  std::string name;
  std::string command;
  std::int64_t sort_order;
  std::int64_t created_at;
};

void tag_invoke(json::value_from_tag, json::value& out, const Snippet& snippet);

// By sort order, then id.
Result<std::vector<Snippet>> list_snippets(Database& db);

// Trims both texts; an empty name or command is a parameter error. With an id the row is
// updated (a missing row is no error) and the id returned; without, a new snippet goes to
// the end of the list and its id is returned.
Result<std::int64_t> save_snippet(Database& db, std::optional<std::int64_t> id, std::string_view name,
                                  std::string_view command);

Status delete_snippet(Database& db, std::int64_t id);

}  // namespace vorpex::store
