// The host catalogue: host records with their tags, saving with validation and secrets,
// searching, recent hosts, duplicating and manual order.
//
// Locking: functions taking `Database&` only run SQL; the caller holds `lock_db` for the
// whole call. `save_host` takes `Locked<Database>&` and the vault because it locks by
// itself: the database lock and the vault's key lock are taken one after the other,
// never together, so the caller must hold neither.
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
#include "store/groups.hpp"
#include "store/vault.hpp"

namespace vorpex::store {

// A saved host as the interface sees it. Never carries a secret or a vault id.
struct Host {
  std::int64_t id = 0;
  std::string alias;
  std::string address;
  std::int64_t port = 22;
  std::string username;
  std::string auth_type;  // "password", "key" or "agent"
  std::optional<std::int64_t> group_id;
  std::string note;
  std::optional<std::string> key_path;
  std::int64_t sort_order = 0;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used_at;
  std::vector<Tag> tags;  // by name
  std::string proxy_type = "none";  // "none", "http" or "socks5"
  std::string proxy_host;
  std::int64_t proxy_port = 0;
  std::string proxy_username;
  std::optional<std::int64_t> jump_host_id;
  std::string term;
  std::string encoding = "utf-8";
  std::string startup_command;
};

// The JSON host record, keys in the interface's order.
void tag_invoke(json::value_from_tag, json::value& out, const Host& host);
// The JSON text of an array of host records, written straight from the records: the same
// text as serialising their documents, without building them (a catalogue of 10 000 hosts
// reaches the page several times faster).
std::string hosts_json_text(const std::vector<Host>& hosts);

// What the host editor sends to `save_host`, before validation. Absent optional keys
// are nullopt; `password`, `key_passphrase` and `proxy_password` are plaintext secrets
// that only ever go into the vault.
struct HostInput {
  std::string alias;
  std::string address;
  std::int64_t port = 22;
  std::string username;
  std::string auth_type;
  std::optional<std::int64_t> group_id;
  std::string note;
  std::optional<std::string> key_path;
  std::optional<std::string> password;
  std::optional<std::string> key_passphrase;
  std::vector<std::int64_t> tag_ids;
  std::optional<std::string> proxy_type;
  std::optional<std::string> proxy_host;
  std::optional<std::int64_t> proxy_port;
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_password;
  std::optional<std::int64_t> jump_host_id;
  std::optional<std::string> term;
  std::optional<std::string> encoding;
  std::optional<std::string> startup_command;
};

// The vault rows a host refers to; the connection code decrypts them through the vault.
struct HostSecretIds {
  std::optional<std::int64_t> password_id;
  std::optional<std::int64_t> key_id;  // reserved: always NULL in this version
  std::optional<std::int64_t> key_pass_id;
  std::optional<std::int64_t> proxy_password_id;

  friend bool operator==(const HostSecretIds&, const HostSecretIds&) = default;
};

// One row of `hosts` exactly as it is stored: validated, normalised, secrets already
// in the vault. The defaults are the table's. Import builds these directly.
struct HostRow {
  std::string alias;
  std::string address;
  std::int64_t port = 22;
  std::string username;
  std::string auth_type;
  std::optional<std::int64_t> group_id;
  std::string note;
  std::optional<std::string> key_path;
  HostSecretIds secrets;
  std::int64_t sort_order = 0;
  std::int64_t created_at = 0;
  std::string proxy_type = "none";
  std::string proxy_host;
  std::int64_t proxy_port = 0;
  std::string proxy_username;
  std::optional<std::int64_t> jump_host_id;
  std::string term;
  std::string encoding = "utf-8";
  std::string startup_command;
};

// A search of the catalogue: hosts carrying `tag_id`, and/or whose alias, address or
// user name contains `text` (ASCII case-insensitive, taken literally). Both empty: all.
struct HostFilter {
  std::optional<std::int64_t> tag_id;
  std::string text;  // trimmed by the search; empty means no text filter
};

// --- reading -------------------------------------------------------------------------

// Hosts in listing order (sort order, then alias), each with its tags.
Result<std::vector<Host>> search_hosts(Database& db, const HostFilter& filter);
// `list_hosts`: "tag:<name>" filters by the tag of exactly that name (all hosts when the
// name is empty or unknown); any other non-empty text is a text filter.
Result<std::vector<Host>> list_hosts(Database& db, std::string_view search);
Result<std::optional<Host>> get_host(Database& db, std::int64_t id);
// Most recently used first; `limit` defaults to 6 and is clamped into 1..30.
Result<std::vector<Host>> list_recent_hosts(Database& db, std::optional<std::int64_t> limit);
// nullopt when there is no such host.
Result<std::optional<HostSecretIds>> host_secret_ids(Database& db, std::int64_t id);

// --- writing -------------------------------------------------------------------------

// `save_host`: validates and normalises `input` (parameter errors, nothing written),
// stores the non-empty secrets in the vault (an empty or absent secret keeps the one
// already stored), then inserts (`id` nullopt) or updates the row, then sets its tags.
// Each step that writes is its own unit: secrets stored before a later failure stay.
// Returns the host's id. Takes `lock_db` and the vault's lock itself, one at a time.
Result<std::int64_t> save_host(Locked<Database>& db, Vault& vault, const HostInput& input,
                               std::optional<std::int64_t> id);

// Inserts one row as given and returns its id. Runs a single INSERT (atomic by itself);
// a caller inserting many hosts may wrap the calls in `Database::transaction`.
Result<std::int64_t> insert_host(Database& db, const HostRow& row);
// Replaces the host's tag set with `tag_ids` in one transaction. An unknown tag id fails
// with the foreign-key error and leaves the old set.
Status set_host_tags(Database& db, std::int64_t host_id, const std::vector<std::int64_t>& tag_ids);
// Sets (or with nullopt clears) the host's jump host.
Status set_jump_host(Database& db, std::int64_t host_id, std::optional<std::int64_t> jump_host_id);
// Stamps `last_used_at` with now; done when a session connects.
Status mark_host_used(Database& db, std::int64_t id);
// Tag links, forward rules, history and audit rows go with the host; hosts using it as
// jump host lose it. Its vault rows stay. An unknown id is no error.
Status delete_host(Database& db, std::int64_t id);
// Copies the host under the first free alias of "<alias> 副本", "<alias> 副本 (2)", ...,
// sharing its vault rows and tags, and places the copy right after it in its group.
// Unknown id: not-found error "主机 {id} 不存在".
Result<Host> duplicate_host(Database& db, std::int64_t id);
// Moves `ids` into `group_id` (nullopt: no group) with sort orders 0, 1, ... in one
// transaction.
Status reorder_hosts(Database& db, std::optional<std::int64_t> group_id, const std::vector<std::int64_t>& ids);

}  // namespace vorpex::store
