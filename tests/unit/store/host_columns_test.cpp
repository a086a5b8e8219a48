// The statements built from the hosts column table are the ones the product always ran,
// to the byte: cached statements are keyed by their text, and the binds follow its order.
#include "store/host_columns.hpp"

#include <gtest/gtest.h>

namespace vorpex::store {
namespace {

TEST(HostColumns, StatementsMatchTheWrittenSql) {
  EXPECT_EQ(host_select_list(),
            "id, alias, address, port, username, auth_type, group_id, note, key_path, sort_order, created_at, "
            "last_used_at, proxy_type, proxy_host, proxy_port, proxy_username, jump_host_id, term, encoding, "
            "startup_command");
  EXPECT_EQ(host_insert_sql(),
            "INSERT INTO hosts (alias, address, port, username, auth_type, group_id, note, password_id, key_id, "
            "key_path, key_pass_id, sort_order, created_at, proxy_type, proxy_host, proxy_port, proxy_username, "
            "proxy_password_id, jump_host_id, term, encoding, startup_command) "
            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22)");
  EXPECT_EQ(host_update_sql(),
            "UPDATE hosts SET alias=?2, address=?3, port=?4, username=?5, auth_type=?6, group_id=?7, note=?8, "
            "password_id=?9, key_path=?10, key_pass_id=?11, proxy_type=?12, proxy_host=?13, proxy_port=?14, "
            "proxy_username=?15, proxy_password_id=?16, jump_host_id=?17, term=?18, encoding=?19, startup_command=?20 "
            "WHERE id=?1");
}

}  // namespace
}  // namespace vorpex::store
