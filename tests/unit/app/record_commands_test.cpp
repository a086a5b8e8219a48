// The record commands as the interface reaches them: through the command table, with
// JSON arguments and JSON or display-text replies, over a real database file.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "bridge/command_table.hpp"
#include "store/schema.hpp"

namespace vorpex::app {
namespace {

namespace fs = std::filesystem;

class RecordCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "vorpex-record-cmds-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    auto db = store::Database::open(dir_ / "vorpex.db");
    ASSERT_TRUE(db) << db.error().display();
    ASSERT_TRUE(store::open_and_migrate(*db));
    // A default key is enough here.
    state_.emplace(std::move(*db), store::DataKey{}, dir_);
    register_record_commands(table_, *state_);
  }
  void TearDown() override {
    state_.reset();
    fs::remove_all(dir_);
  }

  bridge::Reply call(std::string_view name, std::string_view args) {
    const auto* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    if (command == nullptr) return tl::unexpected(json::value("no such command"));
    // parse followed by as_object requires every args string in these tests to be a JSON object.
    return command->run_sync(bridge::Call{.command = name}, json::parse(args).as_object());
  }

  fs::path dir_;
  std::optional<AppState> state_;
  bridge::CommandTable table_;
};

TEST_F(RecordCommandsTest, RepliesCarryValuesAndRecordShapes) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  // The cases share one database and run in order, so each relies on the ones before it. "extra"
  // is ignored, and v2 replaces v1. The second snippet, whose id was omitted, gets id 2. The
  // host-key host keeps its port 2222 over the port argument and loses its leading zero. A blank
  // command records nothing and replies 0.
  const Case cases[] = {
      {"get_setting", R"({"key":"missing"})", "null"},
      {"set_setting", R"({"key":"k","value":"v1","extra":true})", "null"},
      {"set_setting", R"({"key":"k","value":"v2"})", "null"},
      {"get_setting", R"({"key":"k"})", R"("v2")"},
      {"get_all_settings", "{}", R"({"k":"v2"})"},
      {"delete_setting", R"({"key":"k"})", "null"},
      {"get_all_settings", "{}", "{}"},
      {"save_snippet", R"({"id":null,"name":" n ","command":"ls"})", "1"},
      {"save_snippet", R"({"name":"m","command":"pwd"})", "2"},
      {"delete_snippet", R"({"id":1})", "null"},
      {"trust_host_key", R"({"host":"010.0.0.1:2222","port":22,"algo":"ssh-ed25519","fingerprint":"SHA256:f"})",
       "null"},
      {"record_command", R"({"hostId":1,"command":"  "})", "0"},
      {"list_command_history", R"({"hostId":null,"query":null,"limit":null})", "[]"},
      {"clear_command_history", "{}", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, json::parse(c.reply));
  }

  // After snippet 1 is deleted, the only snippet left is 2, and its sortOrder is 1.
  auto snippets = call("list_snippets", "{}");
  ASSERT_TRUE(snippets);
  const auto& snippet = snippets->as_array().at(0).as_object();
  // createdAt is a clock value, so it is read back from the reply itself; every other field, and
  // the key order, is compared exactly.
  EXPECT_EQ(json::serialize(snippet), fmt::format(R"({{"id":2,"name":"m","command":"pwd","sortOrder":1,"createdAt":{}}})",
                                                  snippet.at("createdAt").as_int64()));

  auto known = call("list_known_hosts", "{}");
  ASSERT_TRUE(known);
  const auto& host = known->as_array().at(0).as_object();
  EXPECT_EQ(json::serialize(host),
            fmt::format(R"({{"id":1,"host":"10.0.0.1","port":2222,"algo":"ssh-ed25519","fingerprint":"SHA256:f",)"
                        R"("addedAt":{}}})",
                        host.at("addedAt").as_int64()));
  EXPECT_EQ(call("delete_known_host", R"({"id":1})").value(), json::value(nullptr));
}

TEST_F(RecordCommandsTest, HistoryRoundTripWithKeysInOrder) {
  {
    // No record command creates hosts, so host 1 is inserted directly with SQL to satisfy the
    // history's foreign key.
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->exec("INSERT INTO hosts (alias, address, username, auth_type, created_at) "
                            "VALUES ('a', 'h', 'u', 'password', 0)"));
  }
  // The stored and listed command hides the credentials after -u as ***, and the query "CURL" is
  // expected to match "curl" even though the case differs.
  auto id = call("record_command", R"({"hostId":1,"command":"curl -u me:pw x","cwd":"/tmp"})");
  ASSERT_TRUE(id) << id.error();
  auto rows = call("list_command_history", R"({"hostId":1,"query":"CURL","limit":5})");
  ASSERT_TRUE(rows) << rows.error();
  const auto& row = rows->as_array().at(0).as_object();
  EXPECT_EQ(json::serialize(row),
            fmt::format(R"({{"id":{},"hostId":1,"command":"curl -u *** x","cwd":"/tmp","createdAt":{}}})",
                        id->as_int64(), row.at("createdAt").as_int64()));
}

TEST_F(RecordCommandsTest, Failures) {
  struct Case {
    const char* command;
    const char* args;
    const char* error_prefix;
  };
  // Only the start of each error is compared, so any detail added after it does not matter.
  const Case cases[] = {
      {"get_setting", R"({"key":5})", "invalid args `key` for command `get_setting`: expected string"},
      {"set_setting", R"({"key":"k"})", "invalid args `value` for command `set_setting`: missing required key"},
      {"record_command", R"({"hostId":"1","command":"ls"})",
       "invalid args `hostId` for command `record_command`: expected integer"},
      {"list_command_history", R"({"limit":"10"})",
       "invalid args `limit` for command `list_command_history`: expected integer"},
      {"trust_host_key", R"({"host":"h","port":22,"algo":"a"})",
       "invalid args `fingerprint` for command `trust_host_key`: missing required key"},
      {"save_snippet", R"({"name":"  ","command":"ls"})", "参数错误: 片段名称不能为空"},
      {"save_snippet", R"({"name":"n","command":""})", "参数错误: 片段命令不能为空"},
      {"record_command", R"({"hostId":77,"command":"ls","cwd":null})", "数据库错误: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().as_string().starts_with(c.error_prefix)) << reply.error();
  }

  // A statement that fails inside SQLite reaches the page as a database error.
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    // Dropping the table makes the next query fail inside SQLite, and that message reaches the
    // reply with the database-error prefix.
    ASSERT_TRUE((*db)->exec("DROP TABLE snippets"));
  }
  auto reply = call("list_snippets", "{}");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "数据库错误: no such table: snippets");
}

}  // namespace
}  // namespace vorpex::app
