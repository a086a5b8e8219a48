// The application commands through the command table, with a shell that records exits.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_commands.hpp"
#include "app/commands.hpp"
#include "desktop/desktop_shell.hpp"
#include "store/schema.hpp"

namespace vorpex::app {
namespace {

// The expected masks keep two characters at each end once a secret has five or more characters,
// and star everything shorter; counting is by character, so "我的密码很长" has 6 characters and becomes
// 2 kept + 2 stars + 2 kept, and "password123" has 11 and gets 7 stars.
TEST(MaskSecret, CountsCharactersNotBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"a", "*"},
      {"abcd", "****"},
      {"abcde", "ab*de"},
      {"password123", "pa*******23"},
      {"密码", "**"},
      {"我的密码很长", "我的**很长"},
      {"ab密码cd", "ab**cd"},
      {"😀😀😀😀😀", "😀😀*😀😀"},
  };
  // Streaming the secret into the failure message shows which case broke.
  for (auto [secret, masked] : cases) EXPECT_EQ(mask_secret(secret), masked) << secret;
}

// The shell reports no capabilities, counts request_exit calls and remembers the last code, and
// hands back whatever the test puts in `clipboard` as the clipboard text.
class RecordingShell final : public desktop::DesktopShell {
 public:
  int exits = 0;
  int last_code = -1;
  void request_exit(int code) override {
    ++exits;
    last_code = code;
  }
  desktop::ShellCapabilities capabilities() const override { return {}; }
  boost::asio::awaitable<std::optional<std::string>> read_clipboard_text() override { co_return clipboard; }
  std::optional<std::string> clipboard;
};

// Each case gets its own migrated database file in its own folder, and the app commands are
// registered against that state and the recording shell.
class AppCommandsTest : public ::testing::Test {
 protected:
  // ctest runs each case in a process of its own, where `this` may well be at the same
  // address: the process id keeps parallel cases out of each other's folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("vorpex-app-" + std::to_string(::getpid()) + "-" +
                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::unique_ptr<AppState> state;
  RecordingShell shell;
  bridge::CommandTable table;

  void SetUp() override {
    std::filesystem::create_directories(dir);
    auto db = store::Database::open(dir / "vorpex.db");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(store::open_and_migrate(*db).has_value());
    // The data key is a fixed 32-byte value, so the state needs no random source.
    state = std::make_unique<AppState>(std::move(*db), store::DataKey(Bytes(32, 7)), dir);
    register_app_commands(table, *state, shell);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Synchronous commands run directly; asynchronous ones are spawned on a private io_context that
  // runs until the coroutine finishes, and the future then yields its reply.
  bridge::Reply call(std::string_view name, json::object args = {}) {
    const auto* command = table.find(name);
    EXPECT_NE(command, nullptr) << name;
    bridge::Call c;
    c.command = name;
    if (!command->is_async) return command->run_sync(c, args);
    boost::asio::io_context io;
    auto reply = boost::asio::co_spawn(io, command->run_async(c, std::move(args)), boost::asio::use_future);
    io.run();
    return reply.get();
  }
};

TEST_F(AppCommandsTest, AnswerTheirFactsInTheirShapes) {
  // The whole serialised object is compared as a string, so key order matters as well as values.
  EXPECT_EQ(json::serialize(*call("app_info")),
            R"({"name":"vorpex","version":"1.3.0","author":"Vorpex developers","description":"Vorpex - 轻量级 Windows SSH 客户端"})");
  EXPECT_EQ(*call("tray_available"), false);
  EXPECT_EQ(*call("update_enabled"), false);
  // With no clipboard text set, the reply is JSON null rather than an empty string.
  EXPECT_EQ(*call("read_clipboard_text"), nullptr);
  EXPECT_EQ(*call("app_data_dir"), json::value(dir.string()));
  EXPECT_EQ(*call("mask_secret", {{"secret", "abcdef"}}), "ab**ef");
  EXPECT_EQ(*call("shell_capabilities"), json::parse(R"({"window":false,"dialogs":false,"tray":false})"));
  // Leaving out a required argument fails with the table's standard invalid-args text, naming both
  // the key and the command.
  EXPECT_EQ(call("mask_secret").error(), "invalid args `secret` for command `mask_secret`: missing required key");
}

TEST_F(AppCommandsTest, ReadsTheShellsClipboardText) {
  shell.clipboard = "粘贴 text";
  EXPECT_EQ(*call("read_clipboard_text"), "粘贴 text");
}

// Serve mode has no window: every window and dialog command says so instead of
// answering as if it had worked.
TEST_F(AppCommandsTest, WindowCommandsWithoutAWindowFailClearly) {
  // The window commands are registered on top of the app commands, with the same shell, which has
  // no window.
  register_window_commands(table, shell);
  for (std::string_view name : {"window_minimize", "window_toggle_maximize", "window_is_maximized", "window_hide",
                                "window_close", "window_start_drag", "dialog_open", "dialog_save"})
    EXPECT_EQ(call(name).error(), "未找到: 没有桌面窗口") << name;
  // Argument decoding still comes first: a string where an array is expected fails on its shape,
  // before the missing window is reached.
  EXPECT_EQ(call("dialog_open", {{"filters", "x"}}).error(),
            "invalid args `filters` for command `dialog_open`: expected array");
}

TEST_F(AppCommandsTest, ExitAppRepliesNullAndAsksTheShellToExitWithZero) {
  // exit_app replies null straight away; the exit itself is only requested from the shell.
  EXPECT_EQ(*call("exit_app"), nullptr);
  EXPECT_EQ(shell.exits, 1);
  EXPECT_EQ(shell.last_code, 0);
}

}  // namespace
}  // namespace vorpex::app
