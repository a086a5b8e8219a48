// The host commands as the interface reaches them: through the command table, with JSON
// arguments and JSON or display-text replies, over a real database and vault.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "bridge/command_table.hpp"
#include "core/crypto.hpp"
#include "store/schema.hpp"

namespace vorpex::app {
namespace {

namespace fs = std::filesystem;

// The input pads the alias and proxy type with spaces and carries two secrets, hunter2 and pp,
// which the tests expect to be trimmed and lowercased or never echoed back.
constexpr const char* kWeb =
    R"({"alias":" web ","address":"10.0.0.5","username":"root","authType":"password","password":"hunter2",)"
    R"("proxyType":" HTTP ","proxyHost":"proxy","proxyPort":3128,"proxyPassword":"pp","tagIds":[]})";

class HostCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "vorpex-host-cmds-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    auto db = store::Database::open(dir_ / "vorpex.db");
    ASSERT_TRUE(db) << db.error().display();
    ASSERT_TRUE(store::open_and_migrate(*db));
    // A fresh random key on every run means nothing in the vault can depend on a known key.
    state_.emplace(std::move(*db), store::DataKey(crypto::random_bytes(crypto::kKeySize)), dir_);
    register_host_commands(table_, *state_);
  }
  void TearDown() override {
    // The state, and with it the open database, is destroyed before its folder is removed.
    state_.reset();
    fs::remove_all(dir_);
  }

  bridge::Reply call(std::string_view name, std::string_view args) {
    const auto* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    // Returning an error reply for an unknown name lets the test fail on the mismatch instead of
    // dereferencing a null command.
    if (command == nullptr) return tl::unexpected(json::value("no such command"));
    // Every host command is expected to be synchronous, so there is no io_context to run.
    EXPECT_FALSE(command->is_async) << name;
    return command->run_sync(bridge::Call{.command = name}, json::parse(args).as_object());
  }
  // Successes are rendered with the command's own display text, such as "1" for a new id; failures
  // become "error: " plus the error string, so every outcome compares as one string.
  std::string reply_text(std::string_view name, std::string_view args) {
    auto r = call(name, args);
    return r ? bridge::value_text(*table_.find(name), *r) : "error: " + std::string(r.error().as_string());
  }

  fs::path dir_;
  std::optional<AppState> state_;
  bridge::CommandTable table_;
};

TEST_F(HostCommandsTest, SavedHostComesBackNormalisedAndWithoutSecrets) {
  // The extra "unknown" key is ignored, and the first saved host gets id 1.
  EXPECT_EQ(reply_text("save_host", fmt::format(R"({{"input":{},"id":null,"unknown":1}})", kWeb)), "1");
  const auto listed = reply_text("list_hosts", R"({"search":null})");
  EXPECT_NE(listed.find(R"("alias":"web","address":"10.0.0.5","port":22,)"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("proxyType":"http","proxyHost":"proxy","proxyPort":3128,)"), std::string::npos);
  // Besides the secret values themselves, no key ending in Password or Passphrase, no bare
  // "password" key and no snake_case id may appear in the listing.
  for (const char* leak : {"hunter2", "\"pp\"", "\"password\":", "Password\":", "Passphrase\":", "_id"})
    EXPECT_EQ(listed.find(leak), std::string::npos) << leak;
  // An empty argument object must list the same hosts as an explicit null search.
  EXPECT_EQ(reply_text("list_hosts", "{}"), listed);
  // Stripping the outer brackets from the one-host listing leaves exactly that host's object, so
  // get_host must return the same fields in the same order.
  EXPECT_EQ(reply_text("get_host", R"({"id":1})"), listed.substr(1, listed.size() - 2));
  EXPECT_EQ(reply_text("get_host", R"({"id":2})"), "null");
  EXPECT_EQ(reply_text("list_recent_hosts", R"({"limit":null})"), "[]");
  // Duplicating a host that does not exist fails with a not-found text that names the id.
  EXPECT_EQ(reply_text("duplicate_host", R"({"id":7})"), "error: 未找到: 主机 7 不存在");
}

TEST_F(HostCommandsTest, ArgumentAndBodyFailuresHaveTheirTexts) {
  struct Case {
    const char* command;
    std::string args;
    std::string reply;
  };
  // The cases run in order against one database: decoding errors name the argument and the
  // offending key, validation errors come after decoding, and the foreign-key error comes from
  // SQLite itself; list_tags depends on the upsert_tag just before it.
  const std::vector<Case> cases{
      {"save_host", R"({"input":{"alias":"x"}})",
       "error: invalid args `input` for command `save_host`: missing key `address`"},
      {"save_host", R"({"input":{"alias":"x","address":"a","username":"u","authType":"agent","port":"22"}})",
       "error: invalid args `input` for command `save_host`: key `port`: expected integer"},
      {"save_host", R"({"input":{"alias":"x","address":"a","username":"u","authType":"agent","tagIds":[1,"2"]}})",
       "error: invalid args `input` for command `save_host`: key `tagIds`: array item: expected integer"},
      {"save_host", R"({"input":{"alias":" ","address":"a","username":"u","authType":"agent"},"id":null})",
       "error: 参数错误: 别名不能为空"},
      {"save_host", R"({"input":{"alias":"x","address":"a","username":"u","authType":"agent","groupId":42}})",
       "error: 数据库错误: FOREIGN KEY constraint failed"},
      {"save_forward", R"({"hostId":1,"forward":{"id":0,"hostId":0,"localPort":80,"remoteHost":"h","remotePort":80}})",
       "error: invalid args `forward` for command `save_forward`: missing key `autoStart`"},
      {"save_forward",
       R"({"hostId":1,"forward":{"id":0,"hostId":0,"localPort":0,"remoteHost":"h","remotePort":80,"autoStart":false}})",
       "error: 参数错误: 本地端口超出范围"},
      {"reorder_hosts", R"({"groupId":null})", "error: invalid args `ids` for command `reorder_hosts`: missing required key"},
      {"create_group", R"({"name":"  ","parentId":null})", "error: 参数错误: 分组名不能为空"},
      {"upsert_tag", R"({"name":"prod","color":"#f00"})", R"({"id":1,"name":"prod","color":"#f00"})"},
      {"list_tags", "{}", R"([{"id":1,"name":"prod","color":"#f00"}])"},
  };
  for (const auto& c : cases) {
    // The trace labels each failure with the command and its arguments.
    SCOPED_TRACE(c.command + std::string(" ") + c.args);
    EXPECT_EQ(reply_text(c.command, c.args), c.reply);
  }
}

TEST_F(HostCommandsTest, ForwardRulesRoundTrip) {
  ASSERT_EQ(reply_text("save_host", fmt::format(R"({{"input":{}}})", kWeb)), "1");
  // The forward's own hostId of 9 is overridden by the outer hostId of 1, as the listing below
  // shows.
  EXPECT_EQ(reply_text("save_forward", R"({"hostId":1,"forward":{"id":0,"hostId":9,"localPort":8080,)"
                                       R"("remoteHost":"db","remotePort":5432,"autoStart":true}})"),
            "1");
  EXPECT_EQ(reply_text("list_forwards", R"({"hostId":1})"),
            R"([{"id":1,"hostId":1,"localPort":8080,"remoteHost":"db","remotePort":5432,"autoStart":true,"kind":"local"}])");
  EXPECT_EQ(reply_text("delete_forward", R"({"id":1})"), "null");
  EXPECT_EQ(reply_text("list_forwards", R"({"hostId":1})"), "[]");
}

// Throwing while the lock guard is alive destroys the guard during unwinding; from then on every
// command must fail with the lock's internal error instead of reaching the database.
TEST_F(HostCommandsTest, BrokenDatabaseLockFailsEveryCommand) {
  try {
    auto guard = state_->db.lock().value();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (const auto& [command, args] : std::vector<std::pair<const char*, std::string>>{
           {"list_hosts", "{}"},
           {"list_groups", "{}"},
           {"save_host", fmt::format(R"({{"input":{}}})", kWeb)},
           {"list_forwards", R"({"hostId":1})"}}) {
    EXPECT_EQ(reply_text(command, args), "error: 内部错误: 数据库锁被占用") << command;
  }
}

}  // namespace
}  // namespace vorpex::app
