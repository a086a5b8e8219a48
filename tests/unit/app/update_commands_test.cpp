// The update commands through the command table: their {kind, message} errors, progress
// events, and what a failed download leaves of the pending update.
#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/commands.hpp"
#include "core/base64.hpp"
#include "desktop/desktop_shell.hpp"
#include "rig/update_source.hpp"
#include "store/schema.hpp"

namespace vorpex::app {
namespace {

namespace fs = std::filesystem;

class NoShell final : public desktop::DesktopShell {
 public:
  int exits = 0;
  void request_exit(int) override { ++exits; }
  desktop::ShellCapabilities capabilities() const override { return {}; }
  boost::asio::awaitable<std::optional<std::string>> read_clipboard_text() override { co_return std::nullopt; }
};

class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto source = rig::UpdateSource::start();
    ASSERT_TRUE(source) << source.error();
    source_.emplace(std::move(*source));
    // The 200000-byte package is the size check_update reports and the total in the last progress
    // event.
    ASSERT_TRUE(source_->publish("vorpex-1.4.0", std::string(200'000, 'n')));
    auto sig = source_->key().sign(source_->root() / "vorpex-1.4.0", "timestamp:1");
    ASSERT_TRUE(sig) << sig.error();
    // Kept in base64 so a test can republish it whole or cut short.
    signature_ = base64::encode(as_bytes(*sig));
    publish(signature_);

    dir_ = source_->root().parent_path() / "app";
    fs::create_directories(dir_);
    auto db = store::Database::open(dir_ / "vorpex.db");
    ASSERT_TRUE(db && store::open_and_migrate(*db));
    state_ = std::make_unique<AppState>(std::move(*db), store::DataKey(Bytes(32, 7)), dir_);
    // Installed version 1.3.0 makes the manifest's 1.4.0 an update; a manifest naming 1.3.0 makes
    // it current.
    update::Product product{"1.3.0", {}};
    product.updates.enabled = true;
    product.updates.endpoint = source_->url("/files/latest.json");
    product.updates.pubkey = source_->key().pubkey_base64;
    product.updates.target = "linux-x86_64";
    product.updates.test_ca_file = source_->ca_file();
    state_->updates = std::make_unique<Updates>(product);
    register_commands(table_, *state_, shell_);
  }

  // Rewrites latest.json; whatever version it names, the package URL stays that of vorpex-1.4.0
  // and the signature is the one passed in.
  void publish(const std::string& signature, std::string_view version = "1.4.0") {
    ASSERT_TRUE(source_->publish(
        "latest.json", rig::UpdateSource::manifest(version, "linux-x86_64", source_->url("/files/vorpex-1.4.0"), signature)));
  }

  bridge::Reply call(std::string_view name) {
    const auto* command = table_.find(name);
    EXPECT_TRUE(command && command->is_async) << name;
    bridge::Call c;
    c.command = name;
    // events_ is never cleared, so events accumulate across every call within one test.
    c.emit = [this](std::string_view event, json::value payload) { events_.emplace_back(event, std::move(payload)); };
    boost::asio::io_context io;
    // io.run returns only once the coroutine has finished, so get() takes a ready result instead
    // of blocking.
    auto reply = boost::asio::co_spawn(io, command->run_async(c, {}), boost::asio::use_future);
    io.run();
    return reply.get();
  }

  // Empty until start() succeeds in SetUp.
  std::optional<rig::UpdateSource> source_;
  std::string signature_;
  fs::path dir_;
  std::unique_ptr<AppState> state_;
  NoShell shell_;
  bridge::CommandTable table_;
  std::vector<std::pair<std::string, json::value>> events_;
};

TEST_F(UpdateCommandsTest, ChecksAndDownloadsWithProgress) {
  auto info = call("check_update");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(json::serialize(*info),
            R"({"version":"1.4.0","currentVersion":"1.3.0","notes":"新版本","date":"2025-03-07 9:05:00.0 +00:00:00","size":200000})");
  // Checking for an update emits nothing; only the download reports progress.
  EXPECT_TRUE(events_.empty());

  auto downloaded = call("download_update");
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(*downloaded, nullptr);
  ASSERT_FALSE(events_.empty());
  for (const auto& [name, payload] : events_) EXPECT_EQ(name, "update://progress");
  EXPECT_EQ(json::serialize(events_.back().second), R"({"downloaded":200000,"total":200000,"percent":100})");
  EXPECT_EQ(state_->updates->pending.version(), "1.4.0");
}

// The first download sets pending to 1.4.0; later failures, from a signature missing its last ten
// characters or from a manifest no newer than 1.3.0, leave that pending update in place.
TEST_F(UpdateCommandsTest, ErrorsAreObjectsAndAFailedDownloadKeepsThePendingUpdate) {
  ASSERT_TRUE(call("download_update"));
  publish(signature_.substr(0, signature_.size() - 10));
  auto cut = call("download_update");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().at("kind"), "signature");
  EXPECT_TRUE(cut.error().at("message").as_string().starts_with("安装包签名校验失败：")) << cut.error();
  EXPECT_EQ(state_->updates->pending.version(), "1.4.0");

  publish(signature_, "1.3.0");
  auto check = call("check_update");
  ASSERT_TRUE(check);
  // A manifest equal to the current version gives a null reply from check rather than an error,
  // while download reports it as kind uptodate.
  EXPECT_EQ(*check, nullptr);
  auto current = call("download_update");
  ASSERT_FALSE(current);
  EXPECT_EQ(json::serialize(current.error()), R"({"kind":"uptodate","message":"当前已是最新版本"})");
  EXPECT_EQ(state_->updates->pending.version(), "1.4.0");
}

// A fresh fixture has nothing pending, so apply fails with kind unknown and never asks the shell
// to exit.
TEST_F(UpdateCommandsTest, ApplyWithNothingDownloadedFails) {
  auto applied = call("apply_update");
  ASSERT_FALSE(applied);
  EXPECT_EQ(json::serialize(applied.error()), R"({"kind":"unknown","message":"没有已下载的更新"})");
  EXPECT_EQ(shell_.exits, 0);
}

}  // namespace
}  // namespace vorpex::app
