// The reconnect supervisor: one task per session that waits for the end of the session's
// current terminal, tells the page what happened with notice frames and, when the link was
// lost rather than the shell ending, connects again on a fixed schedule, opens a new
// terminal and puts the session back together under the same id.
//
// Ownership: held by its session entry, which cancels it when the session ends (dropping the
// handle alone does not); an abort during a wait or an attempt ends it without a notice.
// Runs on a strand of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "forward/auto_start.hpp"
#include "session/output_sink.hpp"
#include "session/terminal.hpp"
#include "ssh/connect_params.hpp"

namespace vorpex::session {

class SessionEntry;

// The wait before each of the six attempts that follow one loss of the link (divided by
// VORPEX_TIME_SCALE in tests).
inline constexpr std::array<std::chrono::milliseconds, 6> kReconnectDelays{
    std::chrono::milliseconds(2000),  std::chrono::milliseconds(4000),  std::chrono::milliseconds(8000),
    std::chrono::milliseconds(16000), std::chrono::milliseconds(30000), std::chrono::milliseconds(30000)};

struct SupervisorSetup {
  std::string session_id;
  TerminalOptions terminal;    // term, character set and startup command of the host
  ssh::ConnectParams params;   // with the known-host snapshot of the connect
  bool auto_reconnect = true;  // `conn.autoReconnect`, read once by connect_host
  forward::AutoStartList auto_start;
  std::shared_ptr<OutputSink> sink;
  std::weak_ptr<SessionEntry> entry;
  boost::asio::any_io_executor io;        // connections
  boost::asio::any_io_executor blocking;  // key files
};

class Supervisor {
 public:
  explicit Supervisor(SupervisorSetup setup);
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Starts supervising `first`, the terminal connect_host opened.
  void start(std::shared_ptr<Terminal> first);
  // Ends the supervisor wherever it is. Idempotent; any thread.
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorpex::session
