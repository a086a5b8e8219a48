// Transfer records, their names and JSON, and the registry's ids and pruning.
#include "transfer/registry.hpp"

#include "core/strings.hpp"
#include "core/time.hpp"

namespace vorpex::transfer {

std::string_view direction_text(TransferDirection direction) {
  // Every value other than upload gives "download".
  return direction == TransferDirection::upload ? "upload" : "download";
}

std::string_view state_text(TransferState state) {
  switch (state) {
    case TransferState::running: return "running";
    case TransferState::completed: return "completed";
    case TransferState::failed: return "failed";
    case TransferState::cancelled: return "cancelled";
  }
  // Reached only for a value outside the enumerators.
  return "failed";
}

std::string transfer_name(std::string_view path) {
  // Trailing separators are skipped. For "/a/b/", end is at 'b', the slash before it sets start,
  // and the name is "b". "" and "///" give "file".
  const auto end = path.find_last_not_of("/\\");
  if (end == std::string_view::npos) return "file";
  const auto slash = path.find_last_of("/\\", end);
  const auto start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(start, end + 1 - start));
}

// Paths come from the page, but error texts may carry a server's bytes: the page only
// takes valid UTF-8.
void tag_invoke(json::value_from_tag, json::value& out, const TransferSnapshot& s) {
  json::object o;
  o["id"] = s.id;
  o["direction"] = direction_text(s.direction);
  o["name"] = text::to_valid_utf8(s.name);
  o["localPath"] = text::to_valid_utf8(s.local_path);
  o["remotePath"] = text::to_valid_utf8(s.remote_path);
  o["total"] = s.total;
  o["transferred"] = s.transferred;
  o["state"] = state_text(s.state);
  o["error"] = s.error ? json::value(text::to_valid_utf8(*s.error)) : json::value(nullptr);
  // Derived from the state, so the page never sees a finished transfer offered for cancelling.
  o["cancellable"] = s.state == TransferState::running;
  o["resumable"] = s.resumable;
  o["resumedFrom"] = s.resumed_from ? json::value(*s.resumed_from) : json::value(nullptr);
  o["restarted"] = s.restarted;
  out = std::move(o);
}

TransferRecord::TransferRecord(std::uint64_t id, TransferDirection direction, std::string local_path,
                               std::string remote_path, std::string session_id,
                               std::function<Clock::time_point()> clock, std::optional<SourceStamps> earlier)
    : id(id),
      direction(direction),
      name(transfer_name(direction == TransferDirection::upload ? local_path : remote_path)),
      local_path(std::move(local_path)),
      remote_path(std::move(remote_path)),
      session_id(std::move(session_id)),
      clock_(std::move(clock)),
      earlier_(std::move(earlier)) {}

std::optional<SourceStamp> TransferRecord::remember_source(const std::string& target, SourceStamp stamp) {
  {
    std::lock_guard lock(mutex_);
    // A target seen again keeps its latest stamp. earlier_ is const after construction, so it is
    // read below without the lock.
    stamps_.insert_or_assign(target, stamp);
  }
  if (!earlier_) return std::nullopt;
  const auto it = earlier_->find(target);
  if (it == earlier_->end()) return std::nullopt;
  return it->second;
}

bool TransferRecord::resumable_locked() const {
  // Can be continued only when failed, not yet taken, and at least one source was stamped, in this
  // attempt or carried from the one before.
  return state_ == TransferState::failed && !resumed_ && (!stamps_.empty() || (earlier_ && !earlier_->empty()));
}

std::optional<SourceStamps> TransferRecord::take_for_resumption() {
  std::lock_guard lock(mutex_);
  if (!resumable_locked()) return std::nullopt;
  resumed_ = true;
  // Files this attempt did not reach keep the stamps of the attempt before.
  SourceStamps stamps = stamps_;
  // map::insert skips keys already present, so this attempt's stamps win over the earlier ones.
  if (earlier_) stamps.insert(earlier_->begin(), earlier_->end());
  return stamps;
}

bool TransferRecord::request_cancel() {
  std::lock_guard lock(mutex_);
  if (state_ != TransferState::running) return false;
  // The flag is set under the same lock that finish takes, so a cancel cannot land after the
  // transfer has left running.
  cancel_.store(true);
  return true;
}

void TransferRecord::finish(TransferState state, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  // Only the first call leaves running; later calls return without changing the state, error or
  // time.
  if (state_ != TransferState::running) return;
  state_ = state;
  error_ = std::move(error);
  finished_at_ = clock_();
}

TransferState TransferRecord::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<Clock::time_point> TransferRecord::finished_at() const {
  std::lock_guard lock(mutex_);
  return finished_at_;
}

TransferSnapshot TransferRecord::snapshot() const {
  TransferSnapshot s{id, direction, name, local_path, remote_path, total.load(), transferred.load()};
  // The counters are read before the lock, and state, error and resumability under it, so those
  // three are consistent with one another.
  if (earlier_) s.resumed_from = kept_.load();
  s.restarted = restarted_.load();
  std::lock_guard lock(mutex_);
  s.state = state_;
  s.error = error_;
  s.resumable = resumable_locked();
  return s;
}

Clock::duration default_retention() { return scaled(std::chrono::seconds(60)); }

TransferRegistry::TransferRegistry(std::function<Clock::time_point()> clock, Clock::duration retention)
    : clock_(std::move(clock)), retention_(retention) {}

std::shared_ptr<TransferRecord> TransferRegistry::register_transfer(TransferDirection direction,
                                                                    std::string local_path,
                                                                    std::string remote_path,
                                                                    std::string session_id) {
  std::lock_guard lock(mutex_);
  // Finished records are removed only here and when a resumption is registered, so they can stay
  // listed past the retention period until the next registration.
  prune(clock_());
  const auto id = next_id_.fetch_add(1);
  auto record = std::make_shared<TransferRecord>(id, direction, std::move(local_path), std::move(remote_path),
                                                 std::move(session_id), clock_);
  records_.emplace(id, record);
  return record;
}

std::optional<std::string> TransferRegistry::resumable_session(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = records_.find(id);
  if (it == records_.end()) return std::nullopt;
  // Takes the registry lock and then the record's lock, the same order used by prune and cancel.
  std::lock_guard record_lock(it->second->mutex_);
  if (!it->second->resumable_locked()) return std::nullopt;
  return it->second->session_id;
}

Result<std::shared_ptr<TransferRecord>> TransferRegistry::register_resumption(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = records_.find(id);
  // take_for_resumption marks the record as resumed, so a second request for the same id fails.
  auto stamps = it == records_.end() ? std::nullopt : it->second->take_for_resumption();
  if (!stamps) return errors::transfer("该传输无法继续");
  const auto& earlier = *it->second;
  auto record = std::make_shared<TransferRecord>(next_id_.fetch_add(1), earlier.direction, earlier.local_path,
                                                 earlier.remote_path, earlier.session_id, clock_, std::move(stamps));
  // The earlier record may be pruned here, but everything the new record needs has already been
  // copied from it.
  prune(clock_());
  records_.emplace(record->id, record);
  return record;
}

void TransferRegistry::prune(Clock::time_point now) {
  std::erase_if(records_, [&](const auto& item) {
    const auto finished = item.second->finished_at();
    // A running record has no finish time and is never removed.
    return finished && now - *finished >= retention_;
  });
}

std::vector<TransferSnapshot> TransferRegistry::list() const {
  std::vector<std::shared_ptr<TransferRecord>> records;
  {
    // Only the shared pointers are copied under the registry lock; the snapshots, which take each
    // record's lock, are built after it is released. The std::map keeps the ids ascending.
    std::lock_guard lock(mutex_);
    records.reserve(records_.size());
    for (const auto& [id, record] : records_) records.push_back(record);
  }
  std::vector<TransferSnapshot> snapshots;
  snapshots.reserve(records.size());
  for (const auto& record : records) snapshots.push_back(record->snapshot());
  return snapshots;
}

bool TransferRegistry::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = records_.find(id);
  return it != records_.end() && it->second->request_cancel();
}

}  // namespace vorpex::transfer
