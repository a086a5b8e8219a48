// Choosing, writing and sourcing the working-directory hook.
#include "session/cwd_hook.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "session/probes.hpp"

namespace vorpex::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kLog = "vorpex::session";
// Spelled out again inside both command literals in source_command, so the find there always
// succeeds; the two spellings must stay identical.
constexpr std::string_view kScriptPlaceholder = "__VORPEX_SCRIPT__";

// A shell that is slow to start still gets its hook: after this the installer goes on.
constexpr auto kFirstOutputWait = 5s;
// Lets the shell print its prompt and start reading input before the command arrives.
constexpr auto kPromptSettle = 250ms;

// as_tuple keeps a cancelled wait from throwing: when first_output wins the race in install_hook,
// this timer is cancelled and the error is simply dropped.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The placeholder already sits in POSIX single quotes, so the path goes in without the
// quoting's own outer pair.
std::string posix_quoted(std::string_view text) {
  const auto quoted = text::shell_quote(text);
  // Drops exactly one character from each end of shell_quote's result, its outer pair, and keeps
  // whatever escaping it put inside.
  return quoted.substr(1, quoted.size() - 2);
}

// Inside fish's single quotes only the backslash and the quote are special, both escaped
// by a backslash.
std::string fish_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A backslash before each quote or backslash: it's becomes it\'s, a\b becomes a\\b; every
    // other character is copied as it is.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

tl::unexpected<AppError> step_failed(std::string_view step, const AppError& error) {
  // Keeps only the detail of the underlying error and rewraps it as a transfer error, e.g.
  // "写入远端脚本失败: {detail}".
  return errors::transfer(fmt::format("{}: {}", step, error.detail));
}

Task<void> write_script(sftp::Client& client, const std::string& path, std::string_view script) {
  // Truncation matters when an earlier, longer script sits at the same path; without it, its tail
  // would survive after the new text.
  auto handle = co_await client.open(path, sftp::open_flag::write | sftp::open_flag::create | sftp::open_flag::truncate);
  if (!handle) co_return step_failed("创建远端脚本失败", handle.error());
  auto written = co_await client.write(*handle, 0, Bytes(script.begin(), script.end()));
  if (!written) {
    // The handle is closed even when the write failed, and that close's own result is ignored so
    // the write error is the one reported.
    co_await client.close(*handle);
    co_return step_failed("写入远端脚本失败", written.error());
  }
  if (auto closed = co_await client.close(*handle); !closed) co_return step_failed("关闭远端脚本失败", closed.error());
  co_return Status{};
}

}  // namespace

Result<RemoteShellKind> hook_shell(std::string_view login_shell) {
  const auto slash = login_shell.rfind('/');
  // Only the part after the last slash is kept, then trimmed, so "/usr/bin/zsh\n" gives "zsh" and
  // a bare "fish" works too.
  const auto name = text::trim(slash == std::string_view::npos ? login_shell : login_shell.substr(slash + 1));
  if (name.starts_with("fish")) return RemoteShellKind::fish;
  if (name.starts_with("bash") || name.starts_with("zsh")) return RemoteShellKind::posix;
  // Any other shell, "sh" included, is refused rather than given the POSIX script.
  return errors::parameter(fmt::format("远端 shell（{}）暂不支持目录跟踪", name));
}

std::string_view hook_script(RemoteShellKind shell) { return shell == RemoteShellKind::fish ? kFishHookScript : kPosixHookScript; }

std::string hook_file_path(std::string_view home, RemoteShellKind shell) {
  return fmt::format("{}/{}", home, shell == RemoteShellKind::fish ? ".vorpex_cwd.fish" : ".vorpex_cwd.sh");
}

Result<std::string> source_command(RemoteShellKind shell, std::string_view file_path) {
  const bool has_control = std::any_of(file_path.begin(), file_path.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Only C0 controls and DEL are refused; bytes from 0x80 up, as in UTF-8 names, pass.
    return b < 0x20 || b == 0x7f;
  });
  if (has_control) return errors::parameter("远端主目录含有控制字符，无法注入目录跟踪脚本");
  std::string command(shell == RemoteShellKind::fish ? "source '__VORPEX_SCRIPT__'" : ". '__VORPEX_SCRIPT__'");
  command.replace(command.find(kScriptPlaceholder), kScriptPlaceholder.size(),
                  shell == RemoteShellKind::fish ? fish_quoted(file_path) : posix_quoted(file_path));
  return command;
}

Task<void> install_hook(RemoteShellAccess shell) {
  // Whichever finishes first ends the wait and the other is cancelled, so at most 5 s pass here
  // even when the shell stays silent.
  co_await (shell.first_output() || sleep_for(kFirstOutputWait));
  co_await sleep_for(kPromptSettle);

  auto login_shell = co_await run_probe(shell.connection, std::string(kLoginShellCommand));
  if (!login_shell) co_return tl::unexpected(login_shell.error());
  log::info(kLog, "探测到远端登录 shell: {}", *login_shell);
  auto kind = hook_shell(*login_shell);
  if (!kind) co_return tl::unexpected(kind.error());

  auto home = co_await shell.sftp->realpath(".");
  if (!home) co_return step_failed("解析远端主目录失败", home.error());
  log::info(kLog, "远端主目录: {}", *home);
  const auto path = hook_file_path(*home, *kind);
  // The command is built before the script is written, so a home path with control characters
  // fails before any file is created.
  auto command = source_command(*kind, path);
  if (!command) co_return tl::unexpected(command.error());

  if (auto written = co_await write_script(*shell.sftp, path, hook_script(*kind)); !written) co_return written;
  log::info(kLog, "注入目录跟踪脚本: {}", *command);
  *command += '\n';
  co_return co_await shell.send_input(Bytes(command->begin(), command->end()));
}

}  // namespace vorpex::session
