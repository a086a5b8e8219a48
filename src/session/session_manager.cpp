// Session entries and the registry's look-ups, insertions and removals.
#include "session/session_manager.hpp"

#include <fmt/format.h>

#include "session/supervisor.hpp"

namespace vorpex::session {

namespace {
auto not_found(std::string_view session_id) { return errors::not_found(fmt::format("会话 {} 不存在", session_id)); }
}  // namespace

SessionEntry::SessionEntry(std::string id, std::int64_t host_id, std::shared_ptr<ssh::Connection> connection,
                           std::shared_ptr<Terminal> terminal, std::shared_ptr<OutputSink> sink)
    : id_(std::move(id)),
      host_id_(host_id),
      sink_(std::move(sink)),
      connection_(std::move(connection)),
      terminal_(std::move(terminal)) {}

// end() is idempotent, so destroying an entry that was already ended does nothing more, and one
// that was never ended is torn down here.
SessionEntry::~SessionEntry() { end(); }

SessionState SessionEntry::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// The connection is handed out only while the session is live: an ended entry reads as not found,
// while a reconnecting or failed one gives a connection error.
Result<std::shared_ptr<ssh::Connection>> SessionEntry::connection() const {
  std::lock_guard lock(mutex_);
  if (ended_) return not_found(id_);
  if (state_ == SessionState::reconnecting) return errors::connection(fmt::format("会话 {} 正在重连", id_));
  if (state_ == SessionState::failed) return errors::connection(fmt::format("会话 {} 连接已断开", id_));
  return connection_;
}

// The loads are relaxed because the counters are figures for display and order no other memory.
std::uint64_t SessionEntry::received_bytes() const {
  return sink_->counters()->received.load(std::memory_order_relaxed);
}

std::uint64_t SessionEntry::sent_bytes() const { return sink_->counters()->sent.load(std::memory_order_relaxed); }

std::shared_ptr<Terminal> SessionEntry::terminal() const {
  std::lock_guard lock(mutex_);
  return terminal_;
}

std::shared_ptr<sftp::Slot> SessionEntry::sftp_slot() const {
  std::lock_guard lock(mutex_);
  return sftp_slot_;
}

bool SessionEntry::cwd_tracking() const {
  std::lock_guard lock(mutex_);
  return cwd_tracking_;
}

bool SessionEntry::mark_cwd_tracking(const std::shared_ptr<ssh::Connection>& shell_connection) {
  std::lock_guard lock(mutex_);
  // The mark is refused when install() has since swapped in another connection, so a report from
  // the previous shell cannot turn tracking on for the new one.
  if (ended_ || connection_ != shell_connection) return false;
  cwd_tracking_ = true;
  return true;
}

void SessionEntry::set_state(SessionState state) {
  std::lock_guard lock(mutex_);
  // After end() the state is frozen.
  if (!ended_) state_ = state;
}

std::optional<SessionEntry::Installed> SessionEntry::install(std::shared_ptr<ssh::Connection> connection,
                                                             std::shared_ptr<Terminal> terminal) {
  // Before the lock: stopping forwards takes their own locks. No forward starts meanwhile,
  // as connection() refuses while the session reconnects.
  forwards_.stop_all();
  Installed installed;
  auto slot = std::make_shared<sftp::Slot>();
  {
    std::lock_guard lock(mutex_);
    // On an ended entry nothing is swapped, and the caller gets nullopt.
    if (ended_) return std::nullopt;
    // The swaps leave the old connection, terminal and slot in the locals, so they are stopped
    // below, after the lock is released.
    std::swap(connection_, connection);
    std::swap(terminal_, terminal);
    std::swap(sftp_slot_, slot);
    // The new shell has not reported tracking yet, so the flag starts false; its old value goes
    // back to the caller.
    installed.cwd_tracking = std::exchange(cwd_tracking_, false);
    state_ = SessionState::connected;
  }
  // The old ones, now out of the entry. Commands still holding the old client fail at their
  // next request, its connection being closed.
  terminal->stop();
  connection->close();
  return installed;
}

SessionEntry::Size SessionEntry::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

void SessionEntry::note_size(std::uint32_t columns, std::uint32_t rows) {
  {
    std::lock_guard lock(mutex_);
    size_ = Size{columns, rows};
  }
  // The size is stored first, so a recording started later takes its header size from size_.
  if (auto recording = sink_->recording()) recording->resize(columns, rows);
}

std::shared_ptr<Recording> SessionEntry::recording() const {
  auto recording = sink_->recording();
  // A recording that stopped itself at the cap or on a failed write stays in the sink but reads as
  // none here, which lets start_recording make a new one.
  return recording && recording->active() ? recording : nullptr;
}

bool SessionEntry::attach_recording(std::shared_ptr<Recording> recording) {
  if (auto previous = sink_->set_recording(std::move(recording))) previous->stop();
  // Checked after attaching: an end() that came first stops it here, a later one itself.
  {
    std::lock_guard lock(mutex_);
    if (!ended_) return true;
  }
  stop_recording();
  return false;
}

std::shared_ptr<Recording> SessionEntry::stop_recording() {
  auto recording = sink_->set_recording(nullptr);
  if (recording) recording->stop();
  return recording;
}

void SessionEntry::attach_supervisor(std::shared_ptr<Supervisor> supervisor) {
  std::lock_guard lock(mutex_);
  supervisor_ = std::move(supervisor);
}

void SessionEntry::end() {
  std::shared_ptr<Supervisor> supervisor;
  std::shared_ptr<Terminal> terminal;
  std::shared_ptr<ssh::Connection> connection;
  // A fresh empty slot replaces the current one, so sftp_slot() after end() hands out an empty
  // slot instead of the session's.
  std::shared_ptr<sftp::Slot> slot = std::make_shared<sftp::Slot>();
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    supervisor = supervisor_;
    terminal = terminal_;
    connection = connection_;
    std::swap(sftp_slot_, slot);
    cwd_tracking_ = false;
  }
  // All teardown runs outside the lock. Because ended_ is already set, a concurrent install()
  // backs out and attach_recording() stops what it attached.
  if (supervisor) supervisor->cancel();
  forwards_.close();
  terminal->stop();
  sink_->stop();
  stop_recording();
  connection->close();
}

SessionManager::SessionManager(Locked<store::Database>& db, store::Vault& vault, boost::asio::any_io_executor io,
                               boost::asio::any_io_executor blocking)
    : SessionManager(db, vault, std::vector{std::move(io)}, std::move(blocking)) {}

SessionManager::SessionManager(Locked<store::Database>& db, store::Vault& vault,
                               std::vector<boost::asio::any_io_executor> io, boost::asio::any_io_executor blocking)
    : db_(db), vault_(vault), io_(std::move(io)), blocking_(std::move(blocking)) {}

boost::asio::any_io_executor SessionManager::next_io() {
  // Sessions are spread round-robin over the I/O executors. With 3 executors, the counter values
  // 0, 1, 2 and 3 pick executors 0, 1, 2 and 0. io_ must not be empty, or the modulo divides by
  // zero.
  return io_[sessions_started_.fetch_add(1, std::memory_order_relaxed) % io_.size()];
}

SessionManager::~SessionManager() { disconnect_all(); }

Result<std::shared_ptr<SessionEntry>> SessionManager::find(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(session_id);
  if (it == entries_.end()) return not_found(session_id);
  return it->second;
}

std::optional<SessionState> SessionManager::state(std::string_view session_id) const {
  auto entry = find(session_id);
  if (!entry) return std::nullopt;
  return (*entry)->state();
}

std::size_t SessionManager::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void SessionManager::disconnect(std::string_view session_id) {
  std::shared_ptr<SessionEntry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(session_id);
    if (it == entries_.end()) return;
    // The entry is taken out under the registry lock and ended after the lock is released, so its
    // teardown never holds the registry.
    entry = std::move(it->second);
    entries_.erase(it);
  }
  entry->end();
}

void SessionManager::disconnect_all() {
  std::map<std::string, std::shared_ptr<SessionEntry>, std::less<>> all;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the registry in one step; the entries are then ended without the lock held.
    all.swap(entries_);
  }
  for (auto& [id, entry] : all) entry->end();
}

Task<void> SessionManager::write(std::string session_id, Bytes utf8) {
  // Looked up and queued before the first suspension, so writes of one page keep the
  // order in which the page sent them.
  auto entry = find(session_id);
  if (!entry) co_return tl::unexpected(entry.error());
  auto terminal = (*entry)->terminal();
  co_return co_await terminal->write(utf8);
}

Task<void> SessionManager::resize(std::string session_id, std::uint32_t columns, std::uint32_t rows) {
  auto entry = find(session_id);
  if (!entry) co_return tl::unexpected(entry.error());
  auto terminal = (*entry)->terminal();
  auto resized = co_await terminal->resize(columns, rows);
  // Only a size the terminal accepted is noted, so the recording and later recording headers
  // follow the real terminal size.
  if (resized) (*entry)->note_size(columns, rows);
  co_return resized;
}

bool SessionManager::register_entry(const std::string& session_id, std::shared_ptr<SessionEntry> entry,
                                    PageWatch& watch) {
  std::shared_ptr<SessionEntry> replaced;
  {
    std::lock_guard lock(mutex_);
    // A page that closed before registration leaves the entry unstored, and the call returns
    // false.
    if (watch.closed) return false;
    watch.entry = entry;
    auto& slot = entries_[session_id];
    // An older entry under the same id is replaced and then ended outside the lock.
    replaced = std::exchange(slot, std::move(entry));
  }
  if (replaced) replaced->end();
  return true;
}

void SessionManager::page_closed(PageWatch& watch, const std::string& session_id) {
  std::shared_ptr<SessionEntry> entry;
  {
    std::lock_guard lock(mutex_);
    watch.closed = true;
    // watch.entry is a weak reference, so an entry already freed leaves nothing to remove.
    entry = watch.entry.lock();
    auto it = entries_.find(session_id);
    // A later connect may have replaced the session under the same id with another channel.
    if (!entry || it == entries_.end() || it->second != entry) return;
    entries_.erase(it);
  }
  entry->end();
}

}  // namespace vorpex::session
