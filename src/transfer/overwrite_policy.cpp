// Reading the overwrite policy from the settings table.
#include "transfer/overwrite_policy.hpp"

#include "store/settings.hpp"

namespace vorpex::transfer {

OverwritePolicy overwrite_policy(const Result<std::optional<std::string>>& setting) {
  return setting && *setting && **setting == "skip" ? OverwritePolicy::skip : OverwritePolicy::overwrite;
}

Result<OverwritePolicy> read_overwrite_policy(Locked<store::Database>& db) {
  auto guard = db.lock();
  if (!guard) return tl::unexpected(guard.error());
  // A failed settings read is handed to overwrite_policy, not returned, so it becomes overwrite.
  // Only a failed lock propagates.
  return overwrite_policy(store::get_setting(**guard, "transfer.overwrite"));
}

}  // namespace vorpex::transfer
