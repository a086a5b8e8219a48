// Free-form settings: text values under text keys. The back end reads a few of them
// (connection timeout, auto-reconnect, transfer overwrite); the interface owns the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "store/database.hpp"

namespace vorpex::store {

// Nothing when the key has no row.
Result<std::optional<std::string>> get_setting(Database& db, std::string_view key);
// Inserts or replaces the row of `key`.
Status set_setting(Database& db, std::string_view key, std::string_view value);
// Every (key, value) pair, in no particular order.
Result<std::vector<std::pair<std::string, std::string>>> get_all_settings(Database& db);
// A missing key is no error.
Status delete_setting(Database& db, std::string_view key);

}  // namespace vorpex::store
