// The registry of live sessions, keyed by the id the interface chose, and what each session
// is made of: its connection, its terminal, its forwards, its supervisor and its byte
// counters. Other parts (forwards, probes, files) look a session up here and borrow its
// connection; the five terminal commands are carried out here.
//
// Ownership: the registry holds each entry until disconnect_host, a replacement under the
// same id, the page dropping the session's channel, or disconnect_all at exit; removing an
// entry ends it (supervisor, terminal, forwards and connection). Threading: every member may
// be called from any thread; the registry lock is held only for a look-up, an insertion or
// a removal, never across network work.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/bytes.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/task.hpp"
#include "forward/forward_set.hpp"
#include "session/output_channel.hpp"
#include "session/output_sink.hpp"
#include "session/session_state.hpp"
#include "session/terminal.hpp"
#include "sftp/slot.hpp"
#include "ssh/connection.hpp"
#include "store/database.hpp"
#include "store/vault.hpp"

namespace vorpex::session {

class Supervisor;

class SessionEntry : public std::enable_shared_from_this<SessionEntry> {
 public:
  SessionEntry(std::string id, std::int64_t host_id, std::shared_ptr<ssh::Connection> connection,
               std::shared_ptr<Terminal> terminal, std::shared_ptr<OutputSink> sink);
  ~SessionEntry();
  SessionEntry(const SessionEntry&) = delete;
  SessionEntry& operator=(const SessionEntry&) = delete;

  const std::string& id() const { return id_; }
  std::int64_t host_id() const { return host_id_; }
  SessionState state() const;

  // The session's current SSH connection. While the session reconnects the connection
  // error "会话 {} 正在重连", once reconnection failed "会话 {} 连接已断开", and after the
  // session ended the not-found error "会话 {} 不存在".
  Result<std::shared_ptr<ssh::Connection>> connection() const;
  // The session's active forwards; closed when the session ends.
  forward::ForwardSet& forwards() { return forwards_; }
  // Terminal output delivered as data frames (payload only), across reconnections.
  std::uint64_t received_bytes() const;
  // Bytes written by terminal_write after conversion (the startup command not included).
  std::uint64_t sent_bytes() const;
  // The current terminal: where terminal_write and terminal_resize go.
  std::shared_ptr<Terminal> terminal() const;
  // The slot holding the SFTP client that every file command of the session shares.
  // Emptied when the session ends; replaced, with the connection, by a reconnection.
  std::shared_ptr<sftp::Slot> sftp_slot() const;
  // The session's SFTP client, opened on first use (sftp::acquire): connection()'s error
  // while the session has no connection, else the error of opening the client.
  Task<std::shared_ptr<sftp::Client>> sftp() const;

  // Whether the working-directory hook was installed in the session's current shell.
  bool cwd_tracking() const;
  // Sets that flag, unless `shell_connection` is no longer the session's connection: a
  // reconnection that came meanwhile brought a new shell without the hook. Whether it did.
  bool mark_cwd_tracking(const std::shared_ptr<ssh::Connection>& shell_connection);
  // Installs the working-directory hook (install_hook) in the session's current shell over
  // the session's SFTP client and sets the flag for that shell; nothing when the flag is
  // set already. Fails with the transfer error "SFTP 会话不可用，无法写入目录跟踪脚本"
  // when no client can be had (the cause is logged), else with install_hook's error.
  Task<void> install_cwd_hook();

  // For the session's supervisor. A session that has ended keeps its last state.
  void set_state(SessionState state);
  // What install() took over from the shell it replaced.
  struct Installed {
    bool cwd_tracking = false;  // the old shell had the hook; the new one needs it again
  };
  // Puts the session back together after a reconnection: stops every forward (outside the
  // entry's lock; none can start while the session reconnects), installs the new
  // connection and terminal (the old ones are stopped and closed) with a new, empty
  // SFTP slot, clears the cwd-tracking flag and sets the state to "connected". Nothing,
  // changing nothing, when the session has ended meanwhile.
  std::optional<Installed> install(std::shared_ptr<ssh::Connection> connection, std::shared_ptr<Terminal> terminal);

  // The terminal's size as the page last set it (80 × 24 until then).
  struct Size {
    std::uint32_t columns = 80;
    std::uint32_t rows = 24;
  };
  Size size() const;
  // Takes a size change the shell accepted; a running recording notes it too.
  void note_size(std::uint32_t columns, std::uint32_t rows);
  // The session's recording while it runs; null when none runs.
  std::shared_ptr<Recording> recording() const;
  // Output from now on goes to `recording` too; false, recording nothing, once the session
  // has ended.
  bool attach_recording(std::shared_ptr<Recording> recording);
  // Stops the running recording, if any; the stopped one (null when none ran).
  std::shared_ptr<Recording> stop_recording();

  void attach_supervisor(std::shared_ptr<Supervisor> supervisor);
  // Ends the session for good: cancels the supervisor, closes the forwards, stops the
  // terminal and the output, drops the SFTP client and closes the connection. Idempotent.
  void end();

 private:
  const std::string id_;
  const std::int64_t host_id_;
  const std::shared_ptr<OutputSink> sink_;
  forward::ForwardSet forwards_;

  // Guards everything below. Held for reading or swapping a member only, never while
  // calling out (forwards, terminal, connection, supervisor): see the lock order.
  mutable std::mutex mutex_;
  SessionState state_ = SessionState::connected;
  std::shared_ptr<ssh::Connection> connection_;
  std::shared_ptr<Terminal> terminal_;
  std::shared_ptr<sftp::Slot> sftp_slot_ = std::make_shared<sftp::Slot>();
  bool cwd_tracking_ = false;
  Size size_;
  std::shared_ptr<Supervisor> supervisor_;
  bool ended_ = false;
};

// Sends an event to the interface (`forward://auto-start-failed`).
using EventSink = std::function<void(std::string_view name, json::value payload)>;

class SessionManager : public std::enable_shared_from_this<SessionManager> {
 public:
  // `io` runs connections and session tasks; `blocking` runs database, vault and key-file
  // work, which never runs on the I/O threads. `db` and `vault` must outlive the manager.
  SessionManager(Locked<store::Database>& db, store::Vault& vault, boost::asio::any_io_executor io,
                 boost::asio::any_io_executor blocking);
  // As above with one event loop per I/O thread (not empty): each new session lives on the
  // next loop in turn, its connection, terminal, forwards and reconnections all on one
  // thread. Sharing one loop among threads, a session's steps hopped from thread to thread,
  // each hop a wake-up of the other thread.
  SessionManager(Locked<store::Database>& db, store::Vault& vault, std::vector<boost::asio::any_io_executor> io,
                 boost::asio::any_io_executor blocking);
  // disconnect_all().
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Not found: errors::not_found("会话 {} 不存在").
  Result<std::shared_ptr<SessionEntry>> find(std::string_view session_id) const;

  // connect_host: connects the saved host, opens its terminal writing to `channel`,
  // registers the session under `session_id` (replacing and ending an older one) and starts
  // its automatic forwards, whose failures go to `emit`. Returns the ConnectResult JSON
  // (`status` "connected", "needsHostKeyTrust" or "hostKeyChanged"). When the page drops
  // `channel` before the session is registered, the new connection is dropped and the
  // command is cancelled; once registered, the session ends with its channel.
  Task<json::value> connect(std::int64_t host_id, std::string session_id, std::shared_ptr<OutputChannel> channel,
                            EventSink emit);
  // disconnect_host: ends the session; an unknown id is no error.
  void disconnect(std::string_view session_id);
  // terminal_write: `utf8` in the host's character set, behind every earlier input.
  Task<void> write(std::string session_id, Bytes utf8);
  // terminal_resize, ordered with the writes.
  Task<void> resize(std::string session_id, std::uint32_t columns, std::uint32_t rows);
  // recording_start: records the session's output into a new file of `folder`, with the
  // host in its title and the `record.maxSizeMb` cap; `emit` tells the page when the
  // recording stops by itself (`recording://stopped`). The file's name, or that of the
  // recording already running.
  Task<std::string> start_recording(std::string session_id, std::filesystem::path folder, EventSink emit);
  // recording_stop: completes once the file is whole on disk. An unknown session, or one
  // recording nothing, is no error.
  Task<void> stop_recording(std::string session_id);
  // Whether a running recording writes the file `name`.
  bool recording_active(std::string_view name) const;
  // session_state: nothing for an unknown session.
  std::optional<SessionState> state(std::string_view session_id) const;
  // Ends every session (at exit).
  void disconnect_all();
  std::size_t size() const;

 private:
  struct ConnectRequest {
    std::int64_t host_id;
    std::string session_id;
    std::shared_ptr<OutputChannel> channel;
    EventSink emit;
  };
  Task<json::value> connect_request(std::shared_ptr<ConnectRequest> request);
  struct RecordingRequest {
    std::string session_id;
    std::filesystem::path folder;
    EventSink emit;
  };
  Task<std::string> start_recording_request(std::shared_ptr<RecordingRequest> request);

  // Whether the page dropped a connect's channel, and the entry that connect registered.
  // Guarded by mutex_.
  struct PageWatch {
    bool closed = false;
    std::weak_ptr<SessionEntry> entry;
  };

  bool register_entry(const std::string& session_id, std::shared_ptr<SessionEntry> entry, PageWatch& watch);
  void page_closed(PageWatch& watch, const std::string& session_id);

  // The loop the next session lives on.
  boost::asio::any_io_executor next_io();

  Locked<store::Database>& db_;
  store::Vault& vault_;
  std::vector<boost::asio::any_io_executor> io_;
  std::atomic<std::size_t> sessions_started_{0};
  boost::asio::any_io_executor blocking_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SessionEntry>, std::less<>> entries_;
};

}  // namespace vorpex::session
