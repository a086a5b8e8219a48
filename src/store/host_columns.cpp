// The hosts table's column list and the statements built from it.
#include "store/host_columns.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>

namespace vorpex::store {
namespace {

// `read`: the Host member the column is read into (nullptr: never read back).
// `write`: what of a HostRow the column is stored from (nullptr: never written).
// `updated`: whether saving an existing host rewrites it.
template <class Read, class Write>
struct Column {
  // Column name as written into the generated SQL.
  std::string_view name;
  // A Host member pointer, or std::nullptr_t for columns that are only written, such as the secret
  // ids.
  Read read;
  // Either a HostRow member pointer or a callable taking a HostRow, both applied through
  // std::invoke. It is std::nullptr_t for id and last_used_at.
  Write write;
  // Only consulted for written columns. False keeps the value set at insert; key_id, sort_order
  // and created_at are never rewritten by an update.
  bool updated;
};

// Deduces Read and Write per column, so a nullptr argument yields a std::nullptr_t member that
// kIsRead and kIsWritten detect at compile time.
template <class Read, class Write>
constexpr Column<Read, Write> column(std::string_view name, Read read, Write write, bool updated) {
  return {name, read, write, updated};
}

// A member pointer cannot reach into row.secrets, so this returns a lambda that reads the chosen
// id from the nested struct.
constexpr auto secret(std::optional<std::int64_t> HostSecretIds::*id) {
  return [id](const HostRow& row) { return row.secrets.*id; };
}

// In the order of the INSERT; the select list and the UPDATE keep the same order.
constexpr auto kColumns = std::make_tuple(
    column("id", &Host::id, nullptr, false),
    column("alias", &Host::alias, &HostRow::alias, true),
    column("address", &Host::address, &HostRow::address, true),
    column("port", &Host::port, &HostRow::port, true),
    column("username", &Host::username, &HostRow::username, true),
    column("auth_type", &Host::auth_type, &HostRow::auth_type, true),
    column("group_id", &Host::group_id, &HostRow::group_id, true),
    column("note", &Host::note, &HostRow::note, true),
    column("password_id", nullptr, secret(&HostSecretIds::password_id), true),
    column("key_id", nullptr, secret(&HostSecretIds::key_id), false),
    column("key_path", &Host::key_path, &HostRow::key_path, true),
    column("key_pass_id", nullptr, secret(&HostSecretIds::key_pass_id), true),
    column("sort_order", &Host::sort_order, &HostRow::sort_order, false),
    column("created_at", &Host::created_at, &HostRow::created_at, false),
    column("last_used_at", &Host::last_used_at, nullptr, false),
    column("proxy_type", &Host::proxy_type, &HostRow::proxy_type, true),
    column("proxy_host", &Host::proxy_host, &HostRow::proxy_host, true),
    column("proxy_port", &Host::proxy_port, &HostRow::proxy_port, true),
    column("proxy_username", &Host::proxy_username, &HostRow::proxy_username, true),
    column("proxy_password_id", nullptr, secret(&HostSecretIds::proxy_password_id), true),
    column("jump_host_id", &Host::jump_host_id, &HostRow::jump_host_id, true),
    column("term", &Host::term, &HostRow::term, true),
    column("encoding", &Host::encoding, &HostRow::encoding, true),
    column("startup_command", &Host::startup_command, &HostRow::startup_command, true));

// The test is on the type, so if constexpr discards code like host.*c.read for nullptr columns
// instead of compiling it.
template <class C>
constexpr bool kIsRead = !std::is_null_pointer_v<decltype(C::read)>;
template <class C>
constexpr bool kIsWritten = !std::is_null_pointer_v<decltype(C::write)>;

// Calls `f(column)` for every column, in order.
template <class F>
void each_column(F&& f) {
  // The comma fold calls f strictly left to right. That order keeps the select list, the read
  // indices and the bind numbers aligned.
  std::apply([&](const auto&... c) { (f(c), ...); }, kColumns);
}

// The overload is picked by the Host member's type. A member of any other type fails to compile in
// read_host_columns.
void read_into(const Statement& st, int i, std::string& out) { out = st.text(i); }
void read_into(const Statement& st, int i, std::int64_t& out) { out = st.int64(i); }
void read_into(const Statement& st, int i, std::optional<std::int64_t>& out) { out = st.opt_int64(i); }
void read_into(const Statement& st, int i, std::optional<std::string>& out) { out = st.opt_text(i); }

std::string make_select_list() {
  std::string out;
  each_column([&]<class C>(const C& c) {
    if constexpr (kIsRead<C>) out += fmt::format("{}{}", out.empty() ? "" : ", ", c.name);
  });
  return out;
}

// Numbers placeholders over written columns only, skipping id and last_used_at, so alias is ?1 and
// startup_command is ?22.
std::string make_insert_sql() {
  std::string names;
  std::string values;
  int n = 0;
  each_column([&]<class C>(const C& c) {
    if constexpr (kIsWritten<C>) {
      names += fmt::format("{}{}", n == 0 ? "" : ", ", c.name);
      values += fmt::format("{}?{}", n == 0 ? "" : ",", n + 1);
      ++n;
    }
  });
  return fmt::format("INSERT INTO hosts ({}) VALUES ({})", names, values);
}

// n starts at 1, so the first assignment is alias=?2 and ?1 is left for the id in the WHERE
// clause. Columns whose updated flag is false are left out.
std::string make_update_sql() {
  std::string sets;
  int n = 1;
  each_column([&]<class C>(const C& c) {
    if constexpr (kIsWritten<C>) {
      if (c.updated) {
        sets += fmt::format("{}{}=?{}", n == 1 ? "" : ", ", c.name, n + 1);
        ++n;
      }
    }
  });
  return fmt::format("UPDATE hosts SET {} WHERE id=?1", sets);
}

}  // namespace

// Function-local statics: each string is built once, on the first call, and later calls return the
// same reference.
const std::string& host_select_list() {
  static const std::string sql = make_select_list();
  return sql;
}

const std::string& host_insert_sql() {
  static const std::string sql = make_insert_sql();
  return sql;
}

const std::string& host_update_sql() {
  static const std::string sql = make_update_sql();
  return sql;
}

// i counts only read columns, as make_select_list does. Column 0 must therefore be id, and the
// query must select host_select_list() first.
Host read_host_columns(const Statement& st) {
  Host host;
  int i = 0;
  each_column([&]<class C>(const C& c) {
    if constexpr (kIsRead<C>) read_into(st, i++, host.*c.read);
  });
  return host;
}

// Pre-increment gives 1-based bind indices that follow the numbering of make_insert_sql.
Statement& bind_host_insert(Statement& st, const HostRow& row) {
  int i = 0;
  each_column([&]<class C>(const C& c) {
    if constexpr (kIsWritten<C>) st.bind(++i, std::invoke(c.write, row));
  });
  return st;
}

// Uses the same written-and-updated filter as make_update_sql, so values land on ?2 onward in that
// statement's order.
Statement& bind_host_update(Statement& st, std::int64_t id, const HostRow& row) {
  st.bind(1, id);
  int i = 1;
  each_column([&]<class C>(const C& c) {
    if constexpr (kIsWritten<C>) {
      if (c.updated) st.bind(++i, std::invoke(c.write, row));
    }
  });
  return st;
}

}  // namespace vorpex::store
