// The columns of `hosts`, named once. One table in host_columns.cpp gives each column its
// name, the `Host` member it is read into and the `HostRow` value it is written from;
// the select list, the reading by index and the numbered binds of INSERT and UPDATE all
// come from it, so adding a column is one line and a value of the wrong type for its
// column does not compile.
#pragma once

#include <cstdint>
#include <string>

#include "store/database.hpp"
#include "store/hosts.hpp"

namespace vorpex::store {

// "id, alias, address, …": the columns a `Host` is read from, in reading order.
const std::string& host_select_list();
// INSERT INTO hosts (…) VALUES (?1,…): ?1 is the alias.
const std::string& host_insert_sql();
// UPDATE hosts SET alias=?2, … WHERE id=?1.
const std::string& host_update_sql();

// Reads the current row of a statement that selected `host_select_list()` first.
Host read_host_columns(const Statement& st);
// Binds a row to host_insert_sql() or to host_update_sql() of host `id`.
Statement& bind_host_insert(Statement& st, const HostRow& row);
Statement& bind_host_update(Statement& st, std::int64_t id, const HostRow& row);

}  // namespace vorpex::store
