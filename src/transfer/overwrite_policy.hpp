// Whether a transfer may replace what already sits at its target: the `transfer.overwrite`
// setting, read once when a transfer is requested.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "store/database.hpp"

namespace vorpex::transfer {

enum class OverwritePolicy { overwrite, skip };

// Only the exact text "skip" skips; any other value, a missing row and an unreadable row
// all mean overwrite.
OverwritePolicy overwrite_policy(const Result<std::optional<std::string>>& setting);

// Blocks on lock_db: call it on a worker thread. Fails only when the lock is broken.
Result<OverwritePolicy> read_overwrite_policy(Locked<store::Database>& db);

}  // namespace vorpex::transfer
