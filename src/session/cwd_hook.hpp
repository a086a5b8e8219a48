// The working-directory hook: a small script, written into the remote home directory over
// SFTP and sourced by typing one command into the session's shell, that prints the current
// directory as an OSC 7 sequence before every prompt. The terminal view picks the
// sequence out of the output; the back end never parses prompts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.hpp"
#include "core/task.hpp"
#include "sftp/client.hpp"
#include "ssh/connection.hpp"

namespace vorpex::session {

// For bash and zsh. Adds the hook to PROMPT_COMMAND or precmd_functions only when it is
// not there yet, so sourcing it twice (by hand, or after a reconnection) hooks once.
inline constexpr std::string_view kPosixHookScript =
    "# Vorpex 目录跟踪：每次显示提示符前上报当前目录（OSC 7）\n"
    "__vorpex_cwd_hook() { printf '\\033]7;file://%s%s\\007' \"${HOSTNAME:-host}\" \"$PWD\"; }\n"
    "if [ -n \"$ZSH_VERSION\" ]; then\n"
    "    eval 'case \" ${precmd_functions[*]} \" in *__vorpex_cwd_hook*) ;; *) "
    "precmd_functions+=(__vorpex_cwd_hook) ;; esac'\n"
    "elif [ -n \"$BASH_VERSION\" ]; then\n"
    "    eval 'case \" $PROMPT_COMMAND \" in *__vorpex_cwd_hook*) ;; *) "
    "PROMPT_COMMAND=\"__vorpex_cwd_hook${PROMPT_COMMAND:+;$PROMPT_COMMAND}\" ;; esac'\n"
    "fi\n"
    "__vorpex_cwd_hook\n";

// For fish: wraps the prompt function, which fish calls before every prompt.
inline constexpr std::string_view kFishHookScript =
    "function __vorpex_cwd_hook\n"
    "    printf '\\033]7;file://%s%s\\007' $HOSTNAME $PWD\n"
    "end\n"
    "functions -c fish_prompt __vorpex_cwd_prompt\n"
    "function fish_prompt\n"
    "    __vorpex_cwd_hook\n"
    "    __vorpex_cwd_prompt\n"
    "end\n"
    "__vorpex_cwd_hook\n";

// Asks the login shell's path of the remote user.
inline constexpr std::string_view kLoginShellCommand = R"(printf %s "$SHELL")";

enum class RemoteShellKind { posix, fish };

// The hook that fits the output of kLoginShellCommand: its last path component, trimmed,
// beginning with "bash" or "zsh" (POSIX script) or "fish". Any other shell is the
// parameter error "远端 shell（{}）暂不支持目录跟踪".
Result<RemoteShellKind> hook_shell(std::string_view login_shell);

std::string_view hook_script(RemoteShellKind shell);
// "{home}/.vorpex_cwd.sh" or "{home}/.vorpex_cwd.fish"; a home of "/" gives two leading
// slashes, which servers accept.
std::string hook_file_path(std::string_view home, RemoteShellKind shell);

// ". '{path}'" or "source '{path}'", the path quoted for that shell so that any character
// in it, a single quote too, reaches the shell as itself. A path with control characters
// is refused: typed into a terminal, they would act as keys (Ctrl+C, Enter) rather than
// as text.
Result<std::string> source_command(RemoteShellKind shell, std::string_view file_path);

// The session's current remote shell, as the installer reaches it.
struct RemoteShellAccess {
  std::shared_ptr<ssh::Connection> connection;  // for the probe that reads $SHELL
  std::shared_ptr<sftp::Client> sftp;           // writes the script into the home directory
  // Completes once the shell has produced its first output, at once when it already has.
  // Must end when the awaiting coroutine is cancelled.
  std::function<boost::asio::awaitable<void>()> first_output;
  // Sends raw bytes to the shell as terminal input, without character-set conversion.
  // Its error is the installer's as it is: the connection error "发送终端数据失败: {}".
  std::function<Task<void>(Bytes)> send_input;
};

// Waits for the shell's first output (at most 5 s) and 250 ms more, finds the login shell,
// writes the fitting script to the home directory and types the command that sources it.
// Failures: the probe's connection errors; the parameter error of hook_shell; transfer
// errors "解析远端主目录失败: {}", "创建远端脚本失败: {}", "写入远端脚本失败: {}",
// "关闭远端脚本失败: {}"; and send_input's error. A script already written stays.
Task<void> install_hook(RemoteShellAccess shell);

}  // namespace vorpex::session
