// Command handlers of the host area: hosts, groups, tags and stored forward rules. Each
// takes the database lock (the broken-lock error passes through), calls the store and
// lets the records shape their own JSON.
#include "app/commands.hpp"
#include "store/forward_rules.hpp"
#include "store/groups.hpp"
#include "store/hosts.hpp"

namespace vorpex::bridge {

// Decodes the host form. The fields given the extra true argument are alias, address, username and
// authType. If first_failure reports an error, that error becomes the decode error.
template <>
struct Decode<store::HostInput> {
  static tl::expected<store::HostInput, std::string> from(const json::value& v) {
    if (!v.is_object()) return tl::unexpected(std::string("expected object"));
    const auto& o = v.get_object();
    store::HostInput in;
    auto ok = first_failure(field(o, "alias", in.alias, true), field(o, "address", in.address, true),
                            field(o, "port", in.port), field(o, "username", in.username, true),
                            field(o, "authType", in.auth_type, true), field(o, "groupId", in.group_id),
                            field(o, "note", in.note), field(o, "keyPath", in.key_path),
                            field(o, "password", in.password), field(o, "keyPassphrase", in.key_passphrase),
                            field(o, "tagIds", in.tag_ids), field(o, "proxyType", in.proxy_type),
                            field(o, "proxyHost", in.proxy_host), field(o, "proxyPort", in.proxy_port),
                            field(o, "proxyUsername", in.proxy_username), field(o, "proxyPassword", in.proxy_password),
                            field(o, "jumpHostId", in.jump_host_id), field(o, "term", in.term),
                            field(o, "encoding", in.encoding), field(o, "startupCommand", in.startup_command));
    if (!ok) return tl::unexpected(ok.error());
    return in;
  }
};

// Decodes a stored forward rule. kind is the only field read without the extra true argument.
template <>
struct Decode<store::Forward> {
  static tl::expected<store::Forward, std::string> from(const json::value& v) {
    if (!v.is_object()) return tl::unexpected(std::string("expected object"));
    const auto& o = v.get_object();
    store::Forward f;
    auto ok = first_failure(field(o, "id", f.id, true), field(o, "hostId", f.host_id, true),
                            field(o, "localPort", f.local_port, true), field(o, "remoteHost", f.remote_host, true),
                            field(o, "remotePort", f.remote_port, true), field(o, "autoStart", f.auto_start, true),
                            field(o, "kind", f.kind));
    if (!ok) return tl::unexpected(ok.error());
    return f;
  }
};

}  // namespace vorpex::bridge

namespace vorpex::app {

namespace {

using bridge::arg;
using Ids = std::vector<std::int64_t>;

// A missing host is answered with JSON null rather than an error; only a store failure is an
// error.
Result<json::value> host_or_null(Result<std::optional<store::Host>> host) {
  if (!host) return tl::unexpected(host.error());
  if (!*host) return json::value(nullptr);
  return json::value_from(**host);
}

void register_hosts(bridge::CommandTable& t, AppState& s) {
  // Served from s.host_listing, which receives the database and the search text, with an absent
  // search treated as empty. Its text is returned as JsonText rather than as a built JSON value.
  t.sync("list_hosts", [&s](std::optional<std::string> search) -> Result<bridge::JsonText> {
    auto text = s.host_listing.text(s.db, search.value_or(""));
    if (!text) return tl::unexpected(text.error());
    return bridge::JsonText{*std::move(text)};
  }, arg<std::optional<std::string>>("search"));

  t.sync("get_host", [&s](std::int64_t id) {
    return with_db(s, [&](store::Database& db) { return host_or_null(store::get_host(db, id)); });
  }, arg<std::int64_t>("id"));

  // Unlike the other host commands, this one does not go through with_db: save_host receives the
  // database and the vault itself. An absent id is passed on as absent.
  t.sync("save_host", [&s](store::HostInput input, std::optional<std::int64_t> id) {
    return store::save_host(s.db, s.vault, input, id);
  }, arg<store::HostInput>("input"), arg<std::optional<std::int64_t>>("id"));

  t.sync("delete_host", [&s](std::int64_t id) {
    return with_db(s, [&](store::Database& db) { return store::delete_host(db, id); });
  }, arg<std::int64_t>("id"));

  t.sync("duplicate_host", [&s](std::int64_t id) {
    return with_db(s, [&](store::Database& db) { return store::duplicate_host(db, id); });
  }, arg<std::int64_t>("id"));

  // An absent limit is passed to the store as absent, not replaced by a default here.
  t.sync("list_recent_hosts", [&s](std::optional<std::int64_t> limit) {
    return with_db(s, [&](store::Database& db) { return store::list_recent_hosts(db, limit); });
  }, arg<std::optional<std::int64_t>>("limit"));

  // groupId may be absent, and the ids are passed to the store in the order the view sent them.
  t.sync("reorder_hosts", [&s](std::optional<std::int64_t> group_id, Ids ids) {
    return with_db(s, [&](store::Database& db) { return store::reorder_hosts(db, group_id, ids); });
  }, arg<std::optional<std::int64_t>>("groupId"), arg<Ids>("ids"));
}

void register_groups_and_tags(bridge::CommandTable& t, AppState& s) {
  t.sync("list_groups", [&s] { return with_db(s, [](store::Database& db) { return store::list_groups(db); }); });

  // parentId may be absent and is passed to the store unchanged.
  t.sync("create_group", [&s](std::string name, std::optional<std::int64_t> parent_id) {
    return with_db(s, [&](store::Database& db) { return store::create_group(db, name, parent_id); });
  }, arg<std::string>("name"), arg<std::optional<std::int64_t>>("parentId"));

  t.sync("rename_group", [&s](std::int64_t id, std::string name) {
    return with_db(s, [&](store::Database& db) { return store::rename_group(db, id, name); });
  }, arg<std::int64_t>("id"), arg<std::string>("name"));

  t.sync("delete_group", [&s](std::int64_t id) {
    return with_db(s, [&](store::Database& db) { return store::delete_group(db, id); });
  }, arg<std::int64_t>("id"));

  t.sync("reorder_groups", [&s](Ids ids) {
    return with_db(s, [&](store::Database& db) { return store::reorder_groups(db, ids); });
  }, arg<Ids>("ids"));

  t.sync("list_tags", [&s] { return with_db(s, [](store::Database& db) { return store::list_tags(db); }); });

  t.sync("upsert_tag", [&s](std::string name, std::string color) {
    return with_db(s, [&](store::Database& db) { return store::upsert_tag(db, name, color); });
  }, arg<std::string>("name"), arg<std::string>("color"));

  t.sync("delete_tag", [&s](std::int64_t id) {
    return with_db(s, [&](store::Database& db) { return store::delete_tag(db, id); });
  }, arg<std::int64_t>("id"));
}

void register_forward_rules(bridge::CommandTable& t, AppState& s) {
  t.sync("list_forwards", [&s](std::int64_t host_id) {
    return with_db(s, [&](store::Database& db) { return store::list_forwards(db, host_id); });
  }, arg<std::int64_t>("hostId"));

  // The decoded forward carries its own hostId field, and the hostId argument is passed to the
  // store alongside it.
  t.sync("save_forward", [&s](std::int64_t host_id, store::Forward forward) {
    return with_db(s, [&](store::Database& db) { return store::save_forward(db, host_id, forward); });
  }, arg<std::int64_t>("hostId"), arg<store::Forward>("forward"));

  t.sync("delete_forward", [&s](std::int64_t id) {
    return with_db(s, [&](store::Database& db) { return store::delete_forward(db, id); });
  }, arg<std::int64_t>("id"));
}

}  // namespace

// Registers the hosts first, then groups and tags, then stored forward rules, all on the same
// table.
void register_host_commands(bridge::CommandTable& table, AppState& state) {
  register_hosts(table, state);
  register_groups_and_tags(table, state);
  register_forward_rules(table, state);
}

}  // namespace vorpex::app
