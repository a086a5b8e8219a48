// Known-host rows: listing, deleting, trusting under the normalised address.
#include "store/known_hosts.hpp"

#include "core/address.hpp"
#include "core/time.hpp"

namespace vorpex::store {

// Keys are camelCase for the page, so `added_at` goes out as "addedAt".
void tag_invoke(json::value_from_tag, json::value& out, const KnownHost& k) {
  out = json::object{{"id", k.id},     {"host", k.host}, {"port", k.port}, {"algo", k.algo},
                     {"fingerprint", k.fingerprint}, {"addedAt", k.added_at}};
}

Result<std::vector<KnownHost>> list_known_hosts(Database& db) {
  auto st = db.prepare(
      "SELECT id, host, port, algo, fingerprint, added_at FROM known_hosts ORDER BY host ASC, port ASC");
  // Each step yields an error, false once the rows run out, or true with a row whose columns are
  // read by index in the SELECT's order.
  if (!st) return tl::unexpected(st.error());
  std::vector<KnownHost> out;
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return out;
    out.push_back({st->int64(0), st->text(1), st->int64(2), st->text(3), st->text(4), st->int64(5)});
  }
}

Status delete_known_host(Database& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM known_hosts WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, id).run();
}

Status trust_host_key(Database& db, std::string_view host, std::int64_t port, std::string_view algo,
                      std::string_view fingerprint) {
  std::string stored_host(host);
  std::int64_t stored_port = port;
  // Only ports that fit 16 bits are normalised; without this check the cast would wrap, so port
  // 70000 would be looked up as 4464.
  if (port >= 0 && port <= 65535) {
    auto normalized = normalize_address(host, static_cast<std::uint16_t>(port));
    stored_host = std::move(normalized.host);
    stored_port = normalized.port;
  }
  // `known_hosts` is unique on host, port and algo, so REPLACE removes an earlier key for that
  // triple and the new row gets a fresh `added_at`.
  auto st = db.prepare(
      "INSERT OR REPLACE INTO known_hosts (host, port, algo, fingerprint, added_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, stored_host).bind(2, stored_port).bind(3, algo).bind(4, fingerprint).bind(5, now_unix()).run();
}

}  // namespace vorpex::store
