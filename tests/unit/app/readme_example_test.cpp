// The README's "Adding a command" example, compiled as written and called through the
// command table over a real database file.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "store/forward_rules.hpp"
#include "store/hosts.hpp"
#include "store/schema.hpp"

namespace vorpex::app {
namespace {

namespace fs = std::filesystem;

// The included snippet is written against parameters named `table` and `state`, so these names
// must stay as they are.
void register_example(bridge::CommandTable& table, AppState& state) {
#include "readme_example.inc"
}

TEST(ReadmeExample, RegistersACommandThatAnswersWithRecords) {
  std::string dir = (fs::temp_directory_path() / "vorpex-readme-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  auto db = store::Database::open(fs::path(dir) / "vorpex.db");
  ASSERT_TRUE(db) << db.error().display();
  ASSERT_TRUE(store::open_and_migrate(*db));
  // The state is built in place inside the optional, so it can be reset, closing the database,
  // before its folder is removed.
  std::optional<AppState> state(std::in_place, std::move(*db), store::DataKey{}, dir);
  bridge::CommandTable table;
  register_example(table, *state);

  store::HostRow row;
  row.alias = "web";
  row.address = "example";
  row.username = "deploy";
  row.auth_type = "password";
  // with_db hands the lambda the locked database and passes back its result, here the new host's
  // id.
  const auto host_id = with_db(*state, [&](store::Database& d) { return store::insert_host(d, row); });
  ASSERT_TRUE(host_id);
  ASSERT_TRUE(with_db(*state, [&](store::Database& d) {
    // Forward fields in order: id 0 for a new rule, the host, local port 8080, remote host
    // localhost, remote port 80, autoStart true.
    return store::save_forward(d, *host_id, store::Forward{0, *host_id, 8080, "localhost", 80, true});
  }));

  const auto* command = table.find("list_forwards");
  ASSERT_NE(command, nullptr);
  const auto reply = command->run_sync(bridge::Call{.command = "list_forwards"},
                                       json::object{{"hostId", *host_id}});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->as_array().size(), 1u);
  EXPECT_EQ(reply->as_array()[0].at("localPort"), 8080);

  // Without hostId, the snippet's argument decoding must produce exactly the standard invalid-args
  // text that the table helper builds.
  const auto refused = command->run_sync(bridge::Call{.command = "list_forwards"}, json::object{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::string(refused.error().as_string()), bridge::invalid_args_text("list_forwards", "hostId", "missing required key"));

  // The database is closed before the folder is removed.
  state.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorpex::app
