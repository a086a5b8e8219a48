// SSH channels as coroutine-friendly objects: a session channel (shell with a PTY, exec,
// subsystem) or a direct-tcpip tunnel, opened through a Connection.
//
// Ownership: a Channel is a move-only handle. It keeps its Connection alive; dropping it
// closes the channel (if still open) on the connection's strand. Channels are made only by
// Connection::open_session and Connection::open_direct_tcpip.
//
// Threading: every operation may be awaited from any executor; it runs on the connection's
// strand and hops there first when the awaiting coroutine is elsewhere. A coroutine that
// reads a lot should itself run on Connection::strand() to save the hop. One reader and one
// writer at a time: concurrent next()/read() calls on one channel are not supported.
//
// Output is buffered up to kChannelBufferBytes per channel (an empty buffer takes whatever
// libssh holds, at most its window). When a reader falls behind, the channel stops taking
// data from libssh, whose window then stops the server; end of file, exit status and close
// always come after every byte that preceded them.
//
// Failures are connection errors whose detail is the library's own text (the caller puts
// it into its own message), or the session's end reason once the connection is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "core/task.hpp"

namespace vorpex::ssh {

class Connection;
namespace detail {
struct ChannelState;
struct Request;
}

// Enough to keep a one-channel transfer streaming at loopback speed while the consumer
// catches up; libssh holds up to its own window (about 1.2 MB) on top of this.
inline constexpr std::size_t kChannelBufferBytes = 1 << 20;

class Channel {
 public:
  struct Data {
    Bytes bytes;
    bool is_stderr = false;
  };
  struct Eof {};
  struct ExitStatus {
    int code;
  };
  struct ExitSignal {
    std::string name;  // "TERM", "KILL", ...
  };
  struct Closed {};
  // What the server sent, in order, except that an exit status or signal that arrives
  // before end of file is held until then and delivered just before Eof: it always follows
  // every byte of output. Closed is the last event and is returned again to every later call.
  using Event = std::variant<Data, Eof, ExitStatus, ExitSignal, Closed>;

  Channel(std::shared_ptr<Connection> connection, std::shared_ptr<detail::ChannelState> state);
  Channel(Channel&&) noexcept = default;
  Channel& operator=(Channel&&) noexcept;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // Session-channel requests, each with want-reply: a refusal is an error.
  Task<void> request_pty(std::string term, int columns, int rows);
  Task<void> request_shell();
  Task<void> request_exec(std::string command);
  Task<void> request_subsystem(std::string name);
  // No reply is asked for a size change.
  Task<void> window_change(int columns, int rows);

  // The next event. Fails once the connection is gone and everything received before that
  // has been returned.
  Task<Event> next();

  // Standard output only: up to out.size() bytes, waiting for at least one; 0 at end of
  // file or close. Standard error is dropped; exit status and signal are remembered.
  Task<std::size_t> read(std::span<std::uint8_t> out);

  // Sends all of `data`, waiting whenever the server's window or the socket is full.
  Task<void> write(ByteView data);
  Task<void> send_eof();
  // Sends close; the events already received can still be read.
  Task<void> close();

  // Waits until the server closes the channel, dropping unread output, and returns the
  // exit status it reported (nullopt when it sent none).
  Task<std::optional<int>> exit_status();

  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  Task<void> run(detail::Request request);

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<detail::ChannelState> state_;
};

}  // namespace vorpex::ssh
