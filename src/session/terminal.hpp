// A shell on a pseudo-terminal and the three tasks that carry it: the read loop, which
// turns the channel's messages into terminal events; the output batcher, which frames them
// for the page; and the input writer, which sends typed bytes and size changes to the shell
// strictly in the order they were submitted.
//
// Ownership: a Terminal is held by its session entry (and its supervisor while it waits for
// the outcome). stop(), or dropping the last holder, cancels the tasks; the shell channel
// closes when they have let go. Threading: every member may be called from any thread; the
// tasks run on the connection's strand.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.hpp"
#include "core/task.hpp"
#include "session/encoding.hpp"
#include "session/output_sink.hpp"
#include "ssh/connection.hpp"
#include "store/hosts.hpp"

namespace vorpex::session {

// How a terminal ended, as its batcher hands it on once every byte before it was sent.
struct TerminalExited {
  int status;  // -1 when the output ended without an exit status
};
struct TerminalFailed {
  std::string reason;  // "通道被关闭" or "链路中断"
};
using TerminalOutcome = std::variant<TerminalExited, TerminalFailed>;

// What a terminal takes from its host record.
struct TerminalOptions {
  std::string term;             // trimmed; empty gives "xterm-256color"
  std::string startup_command;  // trimmed; sent after the shell starts when not empty
  TerminalEncoding encoding = TerminalEncoding::utf8;
};
TerminalOptions terminal_options(const store::Host& host);

namespace detail {
struct TerminalCore;
}

class Terminal {
 public:
  explicit Terminal(std::shared_ptr<detail::TerminalCore> core);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Queues what the user typed or pasted (UTF-8), converted to the host's character set,
  // behind every earlier write and resize, and completes once the shell channel took it.
  // Fails with "发送终端数据失败: {}".
  Task<void> write(ByteView utf8);
  // The same for bytes already in the host's character set.
  Task<void> send_input(Bytes bytes);
  // Queues a window change the same way. Fails with "调整终端尺寸失败: {}".
  Task<void> resize(std::uint32_t columns, std::uint32_t rows);

  // The terminal's outcome, once its output up to the end has been sent to the page;
  // nothing when the terminal was stopped first.
  boost::asio::awaitable<std::optional<TerminalOutcome>> outcome();

  // Completes once the shell's first output has arrived (at once if it has); also when the
  // terminal stops or the awaiting coroutine is cancelled.
  boost::asio::awaitable<void> first_output();

  // Lets the output of a terminal opened held flow to the page.
  void release();
  // Ends the tasks at once; pending writes fail. Idempotent. The destructor stops a
  // terminal nobody stopped.
  void stop();

  const std::shared_ptr<ssh::Connection>& connection() const;

 private:
  std::shared_ptr<detail::TerminalCore> core_;
  std::atomic<bool> stop_requested_{false};
};

// Opens a session channel on `connection` with a PTY (term, 80 × 24) and a shell, sends the
// startup command followed by a carriage return, and starts the tasks. A terminal opened
// `held` sends nothing to the page until release(). Failures are connection errors:
// "无法打开终端通道: {}", "请求 PTY 失败: {}", "启动远程 shell 失败: {}", "发送终端数据失败: {}".
Task<std::shared_ptr<Terminal>> open_terminal(std::shared_ptr<ssh::Connection> connection, TerminalOptions options,
                                              std::shared_ptr<OutputSink> sink, bool held = false);

}  // namespace vorpex::session
