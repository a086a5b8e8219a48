// Settings rows: one statement per operation.
#include "store/settings.hpp"

namespace vorpex::store {

// One prepared statement, one step: a missing row gives an empty optional, not an error, while a
// failing prepare or step hands its error on unchanged.
Result<std::optional<std::string>> get_setting(Database& db, std::string_view key) {
  auto st = db.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return tl::unexpected(st.error());
  auto row = st->bind(1, key).step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(st->text(0));
}

Status set_setting(Database& db, std::string_view key, std::string_view value) {
  // On a conflict with an existing row, INSERT OR REPLACE deletes that row and inserts this one,
  // so setting a key again needs no separate update.
  auto st = db.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, key).bind(2, value).run();
}

Result<std::vector<std::pair<std::string, std::string>>> get_all_settings(Database& db) {
  auto st = db.prepare("SELECT key, value FROM settings");
  if (!st) return tl::unexpected(st.error());
  std::vector<std::pair<std::string, std::string>> out;
  // Steps until no row is left; an error on any step drops the pairs already collected.
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return out;
    out.emplace_back(st->text(0), st->text(1));
  }
}

Status delete_setting(Database& db, std::string_view key) {
  auto st = db.prepare("DELETE FROM settings WHERE key = ?1");
  if (!st) return tl::unexpected(st.error());
  // Deleting zero rows still counts as success.
  return st->bind(1, key).run();
}

}  // namespace vorpex::store
