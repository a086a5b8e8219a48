// The secret vault: passwords and passphrases encrypted with the 32-byte data key
// (AES-256-GCM, associated data bound to the row's kind). The data key is wrapped by the
// platform's key protector and unwrapped once per process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/locked.hpp"
#include "platform/key_protector.hpp"
#include "store/database.hpp"

namespace vorpex::store {

using DataKey = SecretBytes;

// Finds the protector a stored key names; platform::key_protector_named outside tests.
using ProtectorLookup = std::function<std::unique_ptr<platform::KeyProtector>(std::string_view name)>;

// Loads the wrapped key of `vault_key` and unwraps it, or makes and stores a new one
// under `preferred` when there is no row. A key wrapped by another protector is unwrapped
// by that one (its failure stops here: never a new key) and then moves to `preferred`.
// Never replaces a row that exists with another key.
Result<DataKey> load_or_create_data_key(Database& db, platform::KeyProtector& preferred,
                                        const ProtectorLookup& recorded = platform::key_protector_named);

// Store and Read take the key lock and the database lock one after the other, never
// both at once. Runs on the caller's thread (blocking).
class Vault {
 public:
  Vault(Locked<Database>& db, Locked<DataKey>& key) : db_(db), key_(key) {}

  // kind: "password" or "passphrase". Returns the new row's id.
  Result<std::int64_t> store_secret(std::string_view kind, std::string_view secret, std::string_view label);
  Result<std::string> read_secret(std::int64_t id);

 private:
  Locked<Database>& db_;
  Locked<DataKey>& key_;
};

}  // namespace vorpex::store
