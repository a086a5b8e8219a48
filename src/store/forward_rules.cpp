// Statements of the forwards table.
#include "store/forward_rules.hpp"

#include <fmt/format.h>

namespace vorpex::store {

namespace {
bool valid_port(std::int64_t port) { return port >= 1 && port <= 65535; }
}  // namespace

bool is_forward_kind(std::string_view kind) { return kind == "local" || kind == "dynamic" || kind == "remote"; }

void tag_invoke(json::value_from_tag, json::value& out, const Forward& f) {
  out = json::object{{"id", f.id},
                     {"hostId", f.host_id},
                     {"localPort", f.local_port},
                     {"remoteHost", f.remote_host},
                     {"remotePort", f.remote_port},
                     {"autoStart", f.auto_start},
                     {"kind", f.kind}};
}

Result<std::vector<Forward>> list_forwards(Database& db, std::int64_t host_id) {
  auto st = db.prepare(
      "SELECT id, host_id, local_port, remote_host, remote_port, auto_start, kind FROM forwards WHERE host_id = ?1 "
      "ORDER BY local_port ASC");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, host_id);
  std::vector<Forward> rules;
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return rules;
    rules.push_back(
        Forward{st->int64(0), st->int64(1), st->int64(2), st->text(3), st->int64(4), st->int64(5) != 0, st->text(6)});
  }
}

Result<std::int64_t> save_forward(Database& db, std::int64_t host_id, const Forward& forward) {
  if (!is_forward_kind(forward.kind)) return errors::parameter("转发类型无效");
  const bool dynamic = forward.kind == "dynamic";
  if (!valid_port(forward.local_port)) return errors::parameter("本地端口超出范围");
  if (!dynamic && !valid_port(forward.remote_port)) return errors::parameter("远端端口超出范围");

  auto upsert = db.prepare(
      "INSERT INTO forwards (host_id, local_port, remote_host, remote_port, auto_start, kind) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(host_id, local_port) DO UPDATE SET remote_host = excluded.remote_host, "
      "remote_port = excluded.remote_port, auto_start = excluded.auto_start, kind = excluded.kind "
      "WHERE (forwards.kind = 'remote') = (excluded.kind = 'remote')");
  if (!upsert) return tl::unexpected(upsert.error());
  auto s = upsert->bind(1, host_id)
               .bind(2, forward.local_port)
               .bind(3, dynamic ? std::string() : forward.remote_host)
               .bind(4, dynamic ? std::int64_t{0} : forward.remote_port)
               .bind(5, std::int64_t{forward.auto_start ? 1 : 0})
               .bind(6, forward.kind)
               .run();
  if (!s) return tl::unexpected(s.error());

  auto select = db.prepare("SELECT id, kind FROM forwards WHERE host_id = ?1 AND local_port = ?2");
  if (!select) return tl::unexpected(select.error());
  auto row = select->bind(1, host_id).bind(2, forward.local_port).step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return errors::database("查询没有返回任何行");
  // A remote rule's local port is where it relays to, not a listener: it must not replace
  // the listening rule on that port, nor be replaced by one (the row was left as it was).
  if ((select->text(1) == "remote") != (forward.kind == "remote")) {
    return errors::parameter(fmt::format("本地端口 {} 已有另一种转发规则", forward.local_port));
  }
  return select->int64(0);
}

Status delete_forward(Database& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM forwards WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, id).run();
}

}  // namespace vorpex::store
