// Statements of the hosts and host_tags tables, and the validation of what the host
// editor sends.
#include "store/hosts.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "core/strings.hpp"
#include "core/time.hpp"
#include "store/host_columns.hpp"

namespace vorpex::store {

namespace {

// Tags of one host sorted by name, used host by host when only a few hosts are read.
constexpr std::string_view kTagsOfHost =
    "SELECT t.id, t.name, t.color FROM tags t JOIN host_tags ht ON ht.tag_id = t.id WHERE ht.host_id = ?1 "
    "ORDER BY t.name ASC";

// For a listing, every link is read once from the link table's own index, and the few tags
// are joined here: a query per host, or SQL's join and sort, cost more than all the rest.
constexpr std::string_view kAllTags = "SELECT id, name, color FROM tags";
// Every link row is read; a link whose tag id is missing from kAllTags is dropped in
// read_tags_by_host.
constexpr std::string_view kAllHostTags = "SELECT host_id, tag_id FROM host_tags";

// list_recent_hosts uses this when no limit is given and clamps any limit to between 1 and
// kRecentMax.
constexpr std::int64_t kRecentDefault = 6;
constexpr std::int64_t kRecentMax = 30;

// The text stays a bound parameter, but LIKE's own wildcards in it keep their meaning:
// users type "web_0%" on purpose.
std::string contains_pattern(std::string_view text) { return "%" + std::string(text) + "%"; }

using TagsByHost = std::unordered_map<std::int64_t, std::vector<Tag>>;

// Maps tag id to tag so links can be joined in memory.
Result<std::unordered_map<std::int64_t, Tag>> read_all_tags(Database& db) {
  auto st = db.cached(kAllTags);
  if (!st) return tl::unexpected(st.error());
  Rewind rewind{*st};
  std::unordered_map<std::int64_t, Tag> out;
  for (;;) {
    auto row = (*st)->step();
    if (!row) return tl::unexpected(row.error());
    // A step that yields no row ends the loop and returns the map; a failed step returns its error
    // instead.
    if (!*row) return out;
    const auto id = (*st)->int64(0);
    out.emplace(id, Tag{id, (*st)->text(1), (*st)->text(2)});
  }
}

Result<TagsByHost> read_tags_by_host(Database& db) {
  auto tags = read_all_tags(db);
  if (!tags) return tl::unexpected(tags.error());
  auto st = db.cached(kAllHostTags);
  if (!st) return tl::unexpected(st.error());
  Rewind rewind{*st};
  TagsByHost out;
  for (;;) {
    auto row = (*st)->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) break;
    // Column 1 is the tag id and column 0 the host id; a host with no known tag gets no entry.
    if (auto tag = tags->find((*st)->int64(1)); tag != tags->end()) out[(*st)->int64(0)].push_back(tag->second);
  }
  // Sorted by name afterwards, giving the same order as kTagsOfHost's ORDER BY.
  for (auto& [host, list] : out) std::ranges::sort(list, {}, &Tag::name);
  return out;
}

// Reads every row of `hosts` (already bound), without tags.
// `expected_rows` is an upper bound used to size the result once: growing a vector of
// 10 000 hosts step by step cost more than all the SQL of the listing.
Result<std::vector<Host>> read_host_rows(Statement& hosts, std::int64_t expected_rows) {
  std::vector<Host> out;
  // A negative count is clamped to 0 before the cast, which would otherwise turn it into a huge
  // unsigned size.
  out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(expected_rows, 0)));
  for (;;) {
    auto row = hosts.step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return out;
    out.push_back(read_host_columns(hosts));
  }
}

// One query per host: the cached statement is reset and rebound for each id, and rows are appended
// to whatever tags the host already holds.
Status add_tags_of_each(Database& db, std::vector<Host>& hosts) {
  auto st = db.cached(kTagsOfHost);
  if (!st) return tl::unexpected(st.error());
  Rewind rewind{*st};
  for (auto& host : hosts) {
    (*st)->reset();
    (*st)->bind(1, host.id);
    for (;;) {
      auto row = (*st)->step();
      if (!row) return tl::unexpected(row.error());
      if (!*row) break;
      host.tags.push_back(Tag{(*st)->int64(0), (*st)->text(1), (*st)->text(2)});
    }
  }
  return {};
}

// An empty list returns before any SQL. Each host's list is moved out of the map, which is thrown
// away afterwards.
Status add_all_tags(Database& db, std::vector<Host>& hosts) {
  if (hosts.empty()) return {};
  auto tags = read_tags_by_host(db);
  if (!tags) return tl::unexpected(tags.error());
  for (auto& host : hosts) {
    if (auto it = tags->find(host.id); it != tags->end()) host.tags = std::move(it->second);
  }
  return {};
}

// A few hosts look their tags up one by one; a listing reads every link once.
Result<std::vector<Host>> read_hosts(Database& db, Statement& st, std::int64_t expected_rows) {
  auto hosts = read_host_rows(st, expected_rows);
  if (!hosts) return hosts;
  constexpr std::size_t kFewHosts = 32;
  // Example: get_host reads at most one row, so it takes the per-host query; a listing of 33 or
  // more hosts reads the whole link table once.
  auto s = hosts->size() <= kFewHosts ? add_tags_of_each(db, *hosts) : add_all_tags(db, *hosts);
  if (!s) return tl::unexpected(s.error());
  return hosts;
}

// Used only as the reserve size in search_hosts; with a filter it overestimates, which merely
// leaves spare capacity.
Result<std::int64_t> host_count(Database& db) {
  auto st = db.cached("SELECT count(*) FROM hosts");
  if (!st) return tl::unexpected(st.error());
  Rewind rewind{*st};
  auto row = (*st)->step();
  if (!row) return tl::unexpected(row.error());
  return (*st)->int64(0);
}

// Turns editor input into a row. Alias and address are trimmed and must not be blank, the auth
// type must be one of three exact, case-sensitive words, and key auth needs a key path; the first
// broken rule returns its parameter error.
Result<HostRow> validate(const HostInput& in, std::optional<std::int64_t> id) {
  HostRow row;
  row.alias = text::trim(in.alias);
  if (row.alias.empty()) return errors::parameter("别名不能为空");
  row.address = text::trim(in.address);
  if (row.address.empty()) return errors::parameter("地址不能为空");

  if (in.auth_type != "password" && in.auth_type != "key" && in.auth_type != "agent")
    return errors::parameter(fmt::format("未知认证方式: {}", in.auth_type));
  if (in.auth_type == "key" && !in.key_path) return errors::parameter("私钥认证必须指定私钥文件");

  // Proxy type and encoding are trimmed and lowercased, and blank means the default ("none",
  // "utf-8"), so " HTTP " is stored as "http".
  row.proxy_type = text::ascii_lower(text::trim(in.proxy_type.value_or("")));
  if (row.proxy_type.empty()) row.proxy_type = "none";
  if (row.proxy_type != "none" && row.proxy_type != "http" && row.proxy_type != "socks5")
    return errors::parameter(fmt::format("未知代理类型: {}", row.proxy_type));
  row.proxy_host = text::trim(in.proxy_host.value_or(""));
  row.proxy_port = in.proxy_port.value_or(0);
  // Any proxy type other than none needs both a host and a non-zero port.
  if (row.proxy_type != "none" && (row.proxy_host.empty() || row.proxy_port == 0))
    return errors::parameter("使用代理时必须填写代理地址与端口");

  row.encoding = text::ascii_lower(text::trim(in.encoding.value_or("")));
  if (row.encoding.empty()) row.encoding = "utf-8";
  static constexpr std::array<std::string_view, 4> kEncodings{"utf-8", "utf8", "gbk", "big5"};
  if (std::ranges::find(kEncodings, row.encoding) == kEncodings.end())
    return errors::parameter(fmt::format("未知字符集: {}", row.encoding));

  // Compares the two optionals, so this fires only when editing (id set) with a jump id equal to
  // it. A jump id of 0 or below is treated as no jump host.
  if (id && in.jump_host_id == id) return errors::parameter("跳板机不能是主机自身");
  if (in.jump_host_id && *in.jump_host_id > 0) row.jump_host_id = in.jump_host_id;

  // Port, username, note and key path are copied as sent, without trimming; proxy username and
  // term are trimmed, the startup command is not.
  row.port = in.port;
  row.username = in.username;
  row.auth_type = in.auth_type;
  row.group_id = in.group_id;
  row.note = in.note;
  row.key_path = in.key_path;
  row.proxy_username = text::trim(in.proxy_username.value_or(""));
  row.term = text::trim(in.term.value_or(""));
  row.startup_command = in.startup_command.value_or("");
  return row;
}

// Puts each non-empty secret into the vault; an absent or empty one keeps `ids`' entry.
// Runs without `lock_db`: the vault takes its own locks.
Status store_secrets(Vault& vault, const HostInput& in, const std::string& alias, HostSecretIds& ids) {
  // Each slot ties a secret to the id field it fills in `ids` by reference, so storing a secret
  // writes its id straight into the caller's HostSecretIds.
  struct Slot {
    const std::optional<std::string>& secret;
    std::string_view kind;
    std::string label;
    std::optional<std::int64_t>& id;
  };
  // Password and passphrase are labelled with the alias alone; the proxy password's label adds a
  // suffix.
  const std::array<Slot, 3> slots{{
      {in.password, "password", alias, ids.password_id},
      {in.key_passphrase, "passphrase", alias, ids.key_pass_id},
      {in.proxy_password, "password", alias + " 代理", ids.proxy_password_id},
  }};
  for (const auto& slot : slots) {
    // Skipping keeps the earlier id, so an edit that sends no password keeps the stored one. A
    // failed store returns at once, and slots stored before it already have their ids written into
    // `ids`.
    if (!slot.secret || slot.secret->empty()) continue;
    auto stored = vault.store_secret(slot.kind, *slot.secret, slot.label);
    if (!stored) return tl::unexpected(stored.error());
    slot.id = *stored;
  }
  return {};
}

// Prepared fresh on each call instead of taken from the statement cache.
Status update_host(Database& db, std::int64_t id, const HostRow& row) {
  auto st = db.prepare(host_update_sql());
  if (!st) return tl::unexpected(st.error());
  return bind_host_update(*st, id, row).run();
}

// Copies a saved host into a row for re-insertion by duplicate_host; tags are not part of it and
// no last-used time is set.
HostRow row_of(const Host& host, HostSecretIds secrets) {
  HostRow row;
  row.alias = host.alias;
  row.address = host.address;
  row.port = host.port;
  row.username = host.username;
  row.auth_type = host.auth_type;
  row.group_id = host.group_id;
  row.note = host.note;
  row.key_path = host.key_path;
  row.secrets = secrets;
  row.sort_order = host.sort_order;
  row.created_at = host.created_at;
  row.proxy_type = host.proxy_type;
  row.proxy_host = host.proxy_host;
  row.proxy_port = host.proxy_port;
  row.proxy_username = host.proxy_username;
  row.jump_host_id = host.jump_host_id;
  row.term = host.term;
  row.encoding = host.encoding;
  row.startup_command = host.startup_command;
  return row;
}

// Collects every alias, then tries the alias plus a suffix, then numbered forms from 2 upward
// until one is free. Example: if the plain form and its "(2)" form are both taken, the "(3)" form
// is returned.
Result<std::string> free_copy_alias(Database& db, const std::string& alias) {
  auto st = db.prepare("SELECT alias FROM hosts");
  if (!st) return tl::unexpected(st.error());
  std::unordered_set<std::string> taken;
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) break;
    taken.insert(st->text(0));
  }
  const std::string base = alias + " 副本";
  std::string candidate = base;
  for (int n = 2; taken.contains(candidate); ++n) candidate = fmt::format("{} ({})", base, n);
  return candidate;
}

// Renumbers the source's group so that the copy sits right after the source.
Status place_after(Database& db, const Host& source, std::int64_t copy_id) {
  // Reads all hosts in display order and keeps only the source's group in code; the copy is left
  // out so it can be inserted at exactly one place.
  auto st = db.prepare("SELECT id, group_id FROM hosts ORDER BY sort_order ASC, alias ASC");
  if (!st) return tl::unexpected(st.error());
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) break;
    const auto id = st->int64(0);
    // opt_int64 gives an optional, so the comparison matches ungrouped hosts to an ungrouped
    // source.
    if (id != copy_id && st->opt_int64(1) == source.group_id) ids.push_back(id);
  }
  const auto at = std::ranges::find(ids, source.id);
  // If the source is not found, the copy goes last. reorder_hosts then writes positions 0, 1, 2,
  // ... over the whole group.
  ids.insert(at == ids.end() ? ids.end() : std::next(at), copy_id);
  return reorder_hosts(db, source.group_id, ids);
}

}  // namespace

namespace {

// The host record's keys in the interface's order, each handed to `field` with its value.
template <class F>
void host_fields(const Host& h, F&& field) {
  // This order fixes the key order both of the document built by tag_invoke and of the text from
  // hosts_json_text, so the two forms agree.
  field("id", h.id);
  field("alias", h.alias);
  field("address", h.address);
  field("port", h.port);
  field("username", h.username);
  field("authType", h.auth_type);
  field("groupId", h.group_id);
  field("note", h.note);
  field("keyPath", h.key_path);
  field("sortOrder", h.sort_order);
  field("createdAt", h.created_at);
  field("lastUsedAt", h.last_used_at);
  field("tags", h.tags);
  field("proxyType", h.proxy_type);
  field("proxyHost", h.proxy_host);
  field("proxyPort", h.proxy_port);
  field("proxyUsername", h.proxy_username);
  field("jumpHostId", h.jump_host_id);
  field("term", h.term);
  field("encoding", h.encoding);
  field("startupCommand", h.startup_command);
}

// Chooses the JSON form by type: a tag list becomes an array of tag values, integers and strings
// become direct values, and every other field type goes through json_or_null.
template <class T>
json::value document_of(const T& v) {
  if constexpr (std::is_same_v<T, std::vector<Tag>>) {
    json::array tags;
    tags.reserve(v.size());
    for (const auto& t : v) tags.push_back(json::value_from(t));
    return tags;
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string>) {
    return json::value(v);
  } else {
    return json_or_null(v);
  }
}

// Writes one record's object; `fields(record, field)` hands each key and value to `field`.
template <class Record, class Fields>
void append_object(std::string& out, const Record& record, Fields fields);

// Tags are written as objects through tag_fields, separated by commas without spaces.
void append_value(std::string& out, const std::vector<Tag>& tags) {
  out += '[';
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ',';
    append_object(out, tags[i], [](const Tag& t, auto&& f) { tag_fields(t, f); });
  }
  out += ']';
}
// Every other value goes to json_text::append; a tag vector takes the non-template overload above
// instead.
template <class T>
void append_value(std::string& out, const T& v) {
  json_text::append(out, v);
}

template <class Record, class Fields>
void append_object(std::string& out, const Record& record, Fields fields) {
  out += '{';
  bool first = true;
  // `first` tells append_key whether a comma must precede the key.
  fields(record, [&](std::string_view key, const auto& value) {
    json_text::append_key(out, key, first);
    first = false;
    append_value(out, value);
  });
  out += '}';
}

}  // namespace

void tag_invoke(json::value_from_tag, json::value& out, const Host& h) {
  json::object o;
  // 21 is the number of keys host_fields hands out.
  o.reserve(21);
  host_fields(h, [&o](std::string_view key, const auto& value) { o.emplace(key, document_of(value)); });
  out = std::move(o);
}

// Writes the listing straight as text, with the same keys and order as tag_invoke, instead of
// building a JSON document first.
std::string hosts_json_text(const std::vector<Host>& hosts) {
  std::string out;
  // About what a typical record takes, to grow the text once or twice at most.
  out.reserve(hosts.size() * 512 + 2);
  out += '[';
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) out += ',';
    append_object(out, hosts[i], [](const Host& h, auto&& f) { host_fields(h, f); });
  }
  out += ']';
  return out;
}

Result<std::vector<Host>> search_hosts(Database& db, const HostFilter& filter) {
  // The SQL is built from fixed parts only, with the tag id and pattern bound as parameters, so
  // each of the four shapes (tag or not, text or not) is one cached statement.
  std::string sql = fmt::format("SELECT {} FROM hosts", host_select_list());
  if (filter.tag_id) sql += " JOIN host_tags ht ON ht.host_id = hosts.id WHERE ht.tag_id = ?1";
  const auto needle = text::trim(filter.text);
  // With a tag filter, ?1 holds the tag id and the text moves to ?2; all three LIKE columns share
  // that one parameter.
  const int text_param = filter.tag_id ? 2 : 1;
  if (!needle.empty()) {
    sql += filter.tag_id ? " AND" : " WHERE";
    sql += fmt::format(
        " (hosts.alias LIKE ?{0} OR hosts.address LIKE ?{0} OR hosts.username LIKE ?{0})",
        text_param);
  }
  // Alias breaks ties between equal sort orders, so the order is the same on every call.
  sql += " ORDER BY sort_order ASC, alias ASC";

  // Counted before the query to size the result vector.
  auto count = host_count(db);
  if (!count) return tl::unexpected(count.error());
  auto st = db.cached(sql);
  if (!st) return tl::unexpected(st.error());
  Rewind rewind{*st};
  if (filter.tag_id) (*st)->bind(1, *filter.tag_id);
  if (!needle.empty()) (*st)->bind(text_param, contains_pattern(needle));
  return read_hosts(db, **st, *count);
}

// A search beginning "tag:" selects hosts by exact, case-sensitive tag name; "tag: prod " gives
// the name "prod". "tag:" alone also takes this branch, and a blank or unknown name leaves the
// filter empty, which lists every host.
Result<std::vector<Host>> list_hosts(Database& db, std::string_view search) {
  const auto trimmed = text::trim(search);
  if (trimmed.size() < 4 || !trimmed.starts_with("tag:")) return search_hosts(db, HostFilter{{}, std::string(trimmed)});

  HostFilter filter;
  const auto name = text::trim(trimmed.substr(4));
  if (!name.empty()) {
    auto tags = list_tags(db);
    if (!tags) return tl::unexpected(tags.error());
    const auto tag = std::ranges::find_if(*tags, [&](const Tag& t) { return t.name == name; });
    if (tag != tags->end()) filter.tag_id = tag->id;
  }
  return search_hosts(db, filter);
}

// Reads at most one row by id; an absent id gives an empty optional, not an error.
Result<std::optional<Host>> get_host(Database& db, std::int64_t id) {
  auto st = db.cached(fmt::format("SELECT {} FROM hosts WHERE id = ?1", host_select_list()));
  if (!st) return tl::unexpected(st.error());
  Rewind rewind{*st};
  (*st)->bind(1, id);
  auto hosts = read_hosts(db, **st, 1);
  if (!hosts) return tl::unexpected(hosts.error());
  if (hosts->empty()) return std::optional<Host>{};
  return std::optional<Host>(std::move(hosts->front()));
}

Result<std::vector<Host>> list_recent_hosts(Database& db, std::optional<std::int64_t> limit) {
  // Example: a limit of 0 becomes 1, 100 becomes 30 and none becomes 6. Hosts never used are left
  // out by the WHERE clause.
  const auto n = std::clamp(limit.value_or(kRecentDefault), std::int64_t{1}, kRecentMax);
  auto st = db.cached(fmt::format(
      "SELECT {} FROM hosts WHERE last_used_at IS NOT NULL ORDER BY last_used_at DESC LIMIT ?1", host_select_list()));
  if (!st) return tl::unexpected(st.error());
  Rewind rewind{*st};
  (*st)->bind(1, n);
  return read_hosts(db, **st, n);
}

// An empty optional means the host does not exist; a host with no secrets gives empty ids instead.
Result<std::optional<HostSecretIds>> host_secret_ids(Database& db, std::int64_t id) {
  auto st = db.prepare("SELECT password_id, key_id, key_pass_id, proxy_password_id FROM hosts WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  auto row = st->bind(1, id).step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<HostSecretIds>{};
  return HostSecretIds{st->opt_int64(0), st->opt_int64(1), st->opt_int64(2), st->opt_int64(3)};
}

// Validation runs before any lock. For an edit, the saved secret ids are read first under a short
// lock so absent secrets keep them; the vault is written with the database unlocked, and a second
// lock covers the row write and the tags.
Result<std::int64_t> save_host(Locked<Database>& db, Vault& vault, const HostInput& input,
                               std::optional<std::int64_t> id) {
  auto row = validate(input, id);
  if (!row) return tl::unexpected(row.error());

  if (id) {
    auto guard = db.lock();
    if (!guard) return tl::unexpected(guard.error());
    auto kept = host_secret_ids(**guard, *id);
    if (!kept) return tl::unexpected(kept.error());
    // If the host is missing, the row keeps the secret ids validate left in it.
    if (*kept) row->secrets = **kept;
  }
  if (auto s = store_secrets(vault, input, row->alias, row->secrets); !s) return tl::unexpected(s.error());

  auto guard = db.lock();
  if (!guard) return tl::unexpected(guard.error());
  Database& conn = **guard;
  std::int64_t host_id = 0;
  if (id) {
    host_id = *id;
    if (auto s = conn.transaction([&] { return update_host(conn, host_id, *row); }); !s)
      return tl::unexpected(s.error());
  } else {
    // A new host gets no key id, a sort order of 0 and the current time as its creation time.
    row->secrets.key_id.reset();
    row->created_at = now_unix();
    row->sort_order = 0;
    auto inserted = conn.transaction([&] { return insert_host(conn, *row); });
    if (!inserted) return tl::unexpected(inserted.error());
    host_id = *inserted;
  }
  // Tags are replaced in their own transaction after the row is written; if that fails, the host
  // stays saved and the error is returned.
  if (auto s = set_host_tags(conn, host_id, input.tag_ids); !s) return tl::unexpected(s.error());
  return host_id;
}

// The new id comes from last_insert_rowid on the same connection right after the insert.
Result<std::int64_t> insert_host(Database& db, const HostRow& row) {
  auto st = db.cached(host_insert_sql());
  if (!st) return tl::unexpected(st.error());
  Rewind rewind{*st};
  auto s = bind_host_insert(**st, row).run();
  if (!s) return tl::unexpected(s.error());
  return db.last_insert_rowid();
}

// Replaces the host's tags in one transaction: every link is deleted, then each id is inserted.
// Repeated ids are ignored by OR IGNORE, and an empty list only clears the links.
Status set_host_tags(Database& db, std::int64_t host_id, const std::vector<std::int64_t>& tag_ids) {
  return db.transaction([&]() -> Status {
    auto clear = db.prepare("DELETE FROM host_tags WHERE host_id = ?1");
    if (!clear) return tl::unexpected(clear.error());
    if (auto s = clear->bind(1, host_id).run(); !s) return s;
    auto add = db.cached("INSERT OR IGNORE INTO host_tags (host_id, tag_id) VALUES (?1, ?2)");
    if (!add) return tl::unexpected(add.error());
    for (const auto tag_id : tag_ids) {
      (*add)->reset();
      if (auto s = (*add)->bind(1, host_id).bind(2, tag_id).run(); !s) return s;
    }
    return {};
  });
}

Status set_jump_host(Database& db, std::int64_t host_id, std::optional<std::int64_t> jump_host_id) {
  auto st = db.prepare("UPDATE hosts SET jump_host_id = ?2 WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, host_id).bind(2, jump_host_id).run();
}

// Sets the time that list_recent_hosts orders by.
Status mark_host_used(Database& db, std::int64_t id) {
  auto st = db.prepare("UPDATE hosts SET last_used_at = ?2 WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, id).bind(2, now_unix()).run();
}

Status delete_host(Database& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM hosts WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, id).run();
}

// The copy takes a free alias, the source's secret ids and its tags; its sort order is one above
// the source, then place_after renumbers the group so the copy sits right after the source.
Result<Host> duplicate_host(Database& db, std::int64_t id) {
  auto source = get_host(db, id);
  if (!source) return tl::unexpected(source.error());
  if (!*source) return errors::not_found(fmt::format("主机 {} 不存在", id));

  auto alias = free_copy_alias(db, (*source)->alias);
  if (!alias) return tl::unexpected(alias.error());
  auto secrets = host_secret_ids(db, id);
  if (!secrets) return tl::unexpected(secrets.error());

  // value_or covers a source whose secret row was not found, giving empty ids.
  HostRow row = row_of(**source, secrets->value_or(HostSecretIds{}));
  row.alias = std::move(*alias);
  row.sort_order = (*source)->sort_order + 1;
  row.created_at = now_unix();
  auto copy_id = db.transaction([&] { return insert_host(db, row); });
  if (!copy_id) return tl::unexpected(copy_id.error());

  std::vector<std::int64_t> tag_ids;
  for (const auto& tag : (*source)->tags) tag_ids.push_back(tag.id);
  if (auto s = set_host_tags(db, *copy_id, tag_ids); !s) return tl::unexpected(s.error());
  if (auto s = place_after(db, **source, *copy_id); !s) return tl::unexpected(s.error());

  // Read back so the result carries the renumbered sort order and the copied tags.
  auto copy = get_host(db, *copy_id);
  if (!copy) return tl::unexpected(copy.error());
  if (!*copy) return errors::internal("复制后未找到新主机");
  return std::move(**copy);
}

// Each listed id gets `group_id` and its index as sort order, all in one transaction, which can
// also move hosts into the group; hosts not listed keep their values.
Status reorder_hosts(Database& db, std::optional<std::int64_t> group_id, const std::vector<std::int64_t>& ids) {
  return db.transaction([&]() -> Status {
    auto st = db.prepare("UPDATE hosts SET group_id = ?2, sort_order = ?3 WHERE id = ?1");
    if (!st) return tl::unexpected(st.error());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      st->reset();
      if (auto s = st->bind(1, ids[i]).bind(2, group_id).bind(3, static_cast<std::int64_t>(i)).run(); !s) return s;
    }
    return {};
  });
}

}  // namespace vorpex::store
