// The per-host history of commands typed in terminals. Commands are masked before
// anything is written; consecutive repeats are merged and each host keeps its newest 500.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "store/database.hpp"

namespace vorpex::store {

struct HistoryEntry {
  std::int64_t id;
  std::int64_t host_id;
  std::string command;  // already masked
  std::string cwd;      // "" when unknown
  std::int64_t created_at;
};

void tag_invoke(json::value_from_tag, json::value& out, const HistoryEntry& entry);

// Entries kept per host; older ones are dropped as new commands arrive.
inline constexpr std::int64_t kHistoryPerHost = 500;

// Masks and trims `command`; a blank result records nothing and returns 0 without
// touching the database. Otherwise takes the database lock for the whole read, write
// and trim, so concurrent recordings cannot both miss a repeat. Returns the id of the
// row that now holds the command. An unknown host is a database error (foreign key).
Result<std::int64_t> record_command(Locked<Database>& db, std::int64_t host_id, std::string_view command,
                                    std::optional<std::string_view> cwd);

// Newest first. `query` (trimmed; blank means none) matches as a literal substring,
// ASCII case-insensitively. `limit` defaults to 200 and is clamped into 1..1000.
Result<std::vector<HistoryEntry>> list_command_history(Database& db, std::optional<std::int64_t> host_id,
                                                       std::optional<std::string_view> query,
                                                       std::optional<std::int64_t> limit);

// One host's history, or every host's when `host_id` is absent.
Status clear_command_history(Database& db, std::optional<std::int64_t> host_id);

}  // namespace vorpex::store
