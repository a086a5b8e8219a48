// Command handlers of the record area: settings, snippets, command history and known
// hosts. Each takes the database lock, calls the store and shapes the JSON reply.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/commands.hpp"
#include "store/history.hpp"
#include "store/known_hosts.hpp"
#include "store/settings.hpp"
#include "store/snippets.hpp"

namespace vorpex::app {
namespace {

// Flattens the store's key/value rows into one JSON object; if a key repeats, the later row's
// value wins.
json::value settings_json(const std::vector<std::pair<std::string, std::string>>& rows) {
  json::object out;
  for (const auto& [key, value] : rows) out[key] = value;
  return out;
}

// Each handler captures state by reference, so AppState must outlive the command table. The inner
// lambdas capture the handler's parameters by reference, which holds because with_db runs them
// before the handler returns.
void register_settings(bridge::CommandTable& table, AppState& state) {
  table.sync(
      "get_setting",
      [&state](std::string key) -> Result<json::value> {
        return with_db(state, [&](store::Database& db) {
          // The store's optional value becomes the reply through json_or_null, so a key that is
          // not set still gets an answer rather than an error.
          return store::get_setting(db, key).map([](const std::optional<std::string>& v) { return json_or_null(v); });
        });
      },
      bridge::arg<std::string>("key"));
  // Arguments are bound by position: the arg list (key, then value) must match the lambda's
  // parameter order.
  table.sync(
      "set_setting",
      [&state](std::string key, std::string value) {
        return with_db(state, [&](store::Database& db) { return store::set_setting(db, key, value); });
      },
      bridge::arg<std::string>("key"), bridge::arg<std::string>("value"));
  // Takes no arguments and answers with every stored setting as one object, shaped by
  // settings_json.
  table.sync("get_all_settings", [&state]() -> Result<json::value> {
    return with_db(state, [](store::Database& db) { return store::get_all_settings(db).map(settings_json); });
  });
  table.sync(
      "delete_setting",
      [&state](std::string key) {
        return with_db(state, [&](store::Database& db) { return store::delete_setting(db, key); });
      },
      bridge::arg<std::string>("key"));
}

void register_snippets(bridge::CommandTable& table, AppState& state) {
  table.sync("list_snippets", [&state] {
    return with_db(state, [](store::Database& db) { return store::list_snippets(db); });
  });
  // The optional id is handed to the store unchanged, together with the name and command.
  table.sync(
      "save_snippet",
      [&state](std::optional<std::int64_t> id, std::string name, std::string command) {
        return with_db(state, [&](store::Database& db) { return store::save_snippet(db, id, name, command); });
      },
      bridge::arg<std::optional<std::int64_t>>("id"), bridge::arg<std::string>("name"),
      bridge::arg<std::string>("command"));
  table.sync(
      "delete_snippet",
      [&state](std::int64_t id) {
        return with_db(state, [&](store::Database& db) { return store::delete_snippet(db, id); });
      },
      bridge::arg<std::int64_t>("id"));
}

void register_history(bridge::CommandTable& table, AppState& state) {
  // The store takes the lock itself: a blank command is answered without it.
  table.sync(
      "record_command",
      [&state](std::int64_t host_id, std::string command, std::optional<std::string> cwd) {
        return store::record_command(state.db, host_id, command, cwd);
      },
      bridge::arg<std::int64_t>("hostId"), bridge::arg<std::string>("command"),
      bridge::arg<std::optional<std::string>>("cwd"));
  // The host, query and limit are each optional and reach the store unchanged; any default or
  // bound on limit is the store's.
  table.sync(
      "list_command_history",
      [&state](std::optional<std::int64_t> host_id, std::optional<std::string> query,
               std::optional<std::int64_t> limit) {
        return with_db(state,
                       [&](store::Database& db) { return store::list_command_history(db, host_id, query, limit); });
      },
      bridge::arg<std::optional<std::int64_t>>("hostId"), bridge::arg<std::optional<std::string>>("query"),
      bridge::arg<std::optional<std::int64_t>>("limit"));
  // The optional host id reaches the store unchanged, so the scope of the clearing is decided
  // there.
  table.sync(
      "clear_command_history",
      [&state](std::optional<std::int64_t> host_id) {
        return with_db(state, [&](store::Database& db) { return store::clear_command_history(db, host_id); });
      },
      bridge::arg<std::optional<std::int64_t>>("hostId"));
}

void register_known_hosts(bridge::CommandTable& table, AppState& state) {
  table.sync("list_known_hosts", [&state] {
    return with_db(state, [](store::Database& db) { return store::list_known_hosts(db); });
  });
  table.sync(
      "delete_known_host",
      [&state](std::int64_t id) {
        return with_db(state, [&](store::Database& db) { return store::delete_known_host(db, id); });
      },
      bridge::arg<std::int64_t>("id"));
  // Four arguments are bound in the order host, port, algo, fingerprint. The port arrives as a
  // 64-bit integer and is passed on without a range check here.
  table.sync(
      "trust_host_key",
      [&state](std::string host, std::int64_t port, std::string algo, std::string fingerprint) {
        return with_db(state,
                       [&](store::Database& db) { return store::trust_host_key(db, host, port, algo, fingerprint); });
      },
      bridge::arg<std::string>("host"), bridge::arg<std::int64_t>("port"), bridge::arg<std::string>("algo"),
      bridge::arg<std::string>("fingerprint"));
}

}  // namespace

// Adds every record-area command to the one table; the four groups use distinct command names.
void register_record_commands(bridge::CommandTable& table, AppState& state) {
  register_settings(table, state);
  register_snippets(table, state);
  register_history(table, state);
  register_known_hosts(table, state);
}

}  // namespace vorpex::app
