// The working-directory hook's pure parts: the scripts byte for byte, which shell gets
// which script, the file path, and the source command, which real local shells must run
// from a home whose name holds quotes, backslashes and dollars.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/crypto.hpp"
#include "session/cwd_hook.hpp"

namespace vorpex::session {
namespace {

namespace fs = std::filesystem;

// Sizes plus SHA-256 digests pin both scripts byte for byte, so any edit, even whitespace, fails
// here until these four constants are updated with it.
TEST(CwdHook, ScriptsAreTheFixedBytes) {
  EXPECT_EQ(kPosixHookScript.size(), 511u);
  EXPECT_EQ(kFishHookScript.size(), 216u);
  EXPECT_EQ(crypto::hex(crypto::sha256(as_bytes(kPosixHookScript))),
            "cf22f782b82c3b137a5501dfc50726937d3d1301378a47ed8f17e23b67f17fc8");
  EXPECT_EQ(crypto::hex(crypto::sha256(as_bytes(kFishHookScript))),
            "03e0ccd55e7471564b54549bdcbcdbe19d7387da0376ce37f92cf73c360c9611");
  // Both scripts must end on a line naming __vorpex_cwd_hook. They must also keep \033 and \007 as
  // backslash text in the printf format rather than as raw control bytes.
  for (auto script : {kPosixHookScript, kFishHookScript}) {
    EXPECT_TRUE(script.ends_with("__vorpex_cwd_hook\n"));
    EXPECT_NE(script.find(R"(printf '\033]7;file://%s%s\007')"), std::string_view::npos) << "backslash forms kept";
  }
  EXPECT_EQ(hook_script(RemoteShellKind::posix), kPosixHookScript);
  EXPECT_EQ(hook_script(RemoteShellKind::fish), kFishHookScript);
}

// The choice goes by the last path component, after trimming. Names like "bash5" and "zsh-5.9"
// still count as POSIX, "fish" gets its own script, and "sh" and "ksh" are refused with their
// names. An empty output or a path ending in "/" is refused with an empty name.
TEST(CwdHook, LoginShellChoosesTheScript) {
  const struct {
    const char* output;
    std::optional<RemoteShellKind> shell;
    const char* refused_name;
  } cases[] = {
      {"/usr/bin/zsh", RemoteShellKind::posix, nullptr},
      {"/bin/bash", RemoteShellKind::posix, nullptr},
      {"/usr/local/bin/fish", RemoteShellKind::fish, nullptr},
      {"bash5", RemoteShellKind::posix, nullptr},
      {"  /opt/bin/zsh-5.9 \n", RemoteShellKind::posix, nullptr},
      {"/bin/sh", std::nullopt, "sh"},
      {"/bin/ksh", std::nullopt, "ksh"},
      {"", std::nullopt, ""},
      {"/usr/bin/", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto chosen = hook_shell(c.output);
    if (c.shell) {
      ASSERT_TRUE(chosen) << c.output;
      EXPECT_EQ(*chosen, *c.shell) << c.output;
    } else {
      ASSERT_FALSE(chosen) << c.output;
      EXPECT_EQ(chosen.error().display(),
                AppError(AppError::Kind::parameter, fmt::format("远端 shell（{}）暂不支持目录跟踪", c.refused_name))
                    .display());
    }
  }
}

TEST(CwdHook, FilePathAndPlainSourceCommands) {
  EXPECT_EQ(hook_file_path("/home/alice", RemoteShellKind::posix), "/home/alice/.vorpex_cwd.sh");
  // The file name is joined with a slash without collapsing, so a home of "/" gives
  // "//.vorpex_cwd.fish".
  EXPECT_EQ(hook_file_path("/", RemoteShellKind::fish), "//.vorpex_cwd.fish");
  EXPECT_EQ(source_command(RemoteShellKind::posix, "/home/alice/.vorpex_cwd.sh"), ". '/home/alice/.vorpex_cwd.sh'");
  EXPECT_EQ(source_command(RemoteShellKind::fish, "/home/a/.vorpex_cwd.fish"), "source '/home/a/.vorpex_cwd.fish'");
  // POSIX quoting closes the single quotes, adds an escaped quote and reopens them. Fish instead
  // backslash-escapes both the quote and the backslash inside its single quotes.
  EXPECT_EQ(source_command(RemoteShellKind::posix, "/home/o'neil/.vorpex_cwd.sh"), R"(. '/home/o'\''neil/.vorpex_cwd.sh')");
  EXPECT_EQ(source_command(RemoteShellKind::fish, R"(/home/o'n\x/.vorpex_cwd.fish)"),
            R"(source '/home/o\'n\\x/.vorpex_cwd.fish')");
  // A newline or a control byte such as 0x03 or 0x7f cannot be quoted safely on one command line,
  // so it is refused as a parameter error.
  for (std::string_view bad : {"/home/a\nb", "/home/a\x03", "/home/\x7f"}) {
    auto refused = source_command(RemoteShellKind::posix, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AppError::Kind::parameter);
  }
}

// Runs `shell -c command` and returns what it printed.
std::string run_shell(const char* shell, const std::string& command) {
  std::string escaped;
  // Each ' becomes '\'' so the command survives inside the single-quoted -c argument. This is the
  // same scheme source_command uses for POSIX.
  for (char c : command) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
  // 2>&1 folds the shell's errors into the captured text, so a failed run shows its message in the
  // expectation output.
  const std::string line = std::string(shell) + " -c '" + escaped + "' 2>&1";
  std::string out;
  // If popen fails, out stays empty, and the expectations below then fail on it.
  if (FILE* p = ::popen(line.c_str(), "r")) {
    std::array<char, 256> buffer;
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), p)) out.append(buffer.data(), n);
    ::pclose(p);
  }
  return out;
}

TEST(CwdHook, SourceCommandsRunFromAHomeWithQuotesInRealShells) {
  const struct {
    const char* shell;
    RemoteShellKind kind;
  } shells[] = {{"/bin/bash", RemoteShellKind::posix},
                {"/usr/bin/zsh", RemoteShellKind::posix},
                {"/usr/bin/fish", RemoteShellKind::fish}};
  // The home name holds a quote, a backslash, $HOME, backticks and double quotes: everything that
  // would break a carelessly quoted path. The pid keeps concurrent runs apart.
  const auto home = fs::temp_directory_path() / fmt::format("vorpex-o'neil \\ $HOME `x` \"q\"-{}", ::getpid());
  fs::create_directories(home);
  for (const auto& s : shells) {
    // A missing shell is recorded as a failure, not skipped, so a machine without one of the three
    // shells cannot pass silently.
    if (!fs::exists(s.shell)) {
      ADD_FAILURE() << s.shell << " is not installed (scripts/setup installs it)";
      continue;
    }
    const auto path = hook_file_path(home.string(), s.kind);
    std::ofstream(path) << hook_script(s.kind);
    auto command = source_command(s.kind, path);
    ASSERT_TRUE(command);
    // fish has no prompt function outside an interactive session: give it one to wrap.
    const std::string prelude = s.kind == RemoteShellKind::fish ? "function fish_prompt; end; " : "";
    // cd / runs first so the hook reports "/" as the directory, which is why the output must end
    // in "/" followed by BEL.
    const auto out = run_shell(s.shell, prelude + "cd / && " + *command);
    EXPECT_NE(out.find("\x1b]7;file://"), std::string::npos) << s.shell << ": " << out;
    EXPECT_TRUE(out.ends_with("/\x07")) << s.shell << ": " << out;
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace vorpex::session
