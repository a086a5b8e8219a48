// The database layout and the migration that brings any earlier layout to version 3.
#pragma once

#include "core/error.hpp"
#include "store/database.hpp"

namespace vorpex::store {

inline constexpr int kSchemaVersion = 3;

// Runs the schema script, then the migration steps; the first failing statement stops
// it with a database error (what ran before stays).
Status open_and_migrate(Database& db);

}  // namespace vorpex::store
