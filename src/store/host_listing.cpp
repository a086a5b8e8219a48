// One listing kept: the last one asked for, which is the whole catalogue nearly always.
#include "store/host_listing.hpp"

#include "store/hosts.hpp"

namespace vorpex::store {

// The change stamp is read and compared with the kept listing while the database lock is held, so
// no write can land between the two; a match returns the shared text without reading any host.
Result<std::shared_ptr<const std::string>> HostListing::text(Locked<Database>& db, std::string_view search) {
  ChangeStamp stamp;
  std::vector<Host> hosts;
  {
    auto guard = db.lock();
    if (!guard) return tl::unexpected(guard.error());
    auto now = (*guard)->change_stamp();
    if (!now) return tl::unexpected(now.error());
    stamp = *now;
    {
      std::lock_guard lock(mutex_);
      if (kept_ && stamp_ == stamp && search_ == search) return text_;
    }
    auto listed = list_hosts(**guard, search);
    if (!listed) return tl::unexpected(listed.error());
    hosts = std::move(*listed);
  }
  // Serialising runs after the database lock is released; another caller may store its own listing
  // meanwhile, and whichever finishes last is kept.
  auto text = std::make_shared<const std::string>(hosts_json_text(hosts));
  std::lock_guard lock(mutex_);
  kept_ = true;
  stamp_ = stamp;
  search_ = search;
  text_ = text;
  return text;
}

}  // namespace vorpex::store
