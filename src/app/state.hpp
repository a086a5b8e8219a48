// The application-wide state, built once at startup and shared by the command bodies.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "app/updates.hpp"
#include "core/locked.hpp"
#include "store/database.hpp"
#include "store/host_listing.hpp"
#include "store/vault.hpp"

namespace vorpex::session {
class SessionManager;
}
namespace vorpex::transfer {
class Transfers;
}

namespace vorpex::app {

struct AppState {
  AppState(store::Database database, store::DataKey key, std::filesystem::path data_dir)
      : db(std::move(database), "数据库锁被占用"),
        vault_key(std::move(key), "保险库锁被占用"),
        vault(db, vault_key),
        data_dir(std::move(data_dir)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Locked<store::Database> db;          // lock_db
  Locked<store::DataKey> vault_key;    // lock_vault
  store::Vault vault;
  store::HostListing host_listing;
  std::filesystem::path data_dir;
  // The live terminal sessions; made by startup once the event loop and the blocking pool
  // exist, emptied at exit before the loop ends.
  std::shared_ptr<session::SessionManager> sessions;
  // The file transfers and their worker threads; made by startup, outlives the event loop
  // because running transfers use its workers until the loop ends.
  std::shared_ptr<transfer::Transfers> transfers;
  // This build's version and updates; startup replaces it for builds made for tests.
  std::unique_ptr<Updates> updates = std::make_unique<Updates>(delivered_product());
};

// Runs `body` on the connection under `lock_db`; a broken lock is the lock's internal error.
template <class F>
auto with_db(AppState& state, F&& body) -> decltype(body(std::declval<store::Database&>())) {
  auto db = state.db.lock();
  if (!db) return tl::unexpected(db.error());
  return body(**db);
}

}  // namespace vorpex::app
