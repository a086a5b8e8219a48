// The registry of file transfers: one shared record per transfer, written by its task and
// read by list_transfers while it runs, kept for a while after it finished so the page can
// show the outcome.
//
// Threading: every member may be called from any thread. The registry lock is held only to
// register, snapshot and look a record up; a record's counters are atomics and its outcome
// has a lock of its own, so a snapshot never sees a half-finished record.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "transfer/local_files.hpp"

namespace vorpex::transfer {

enum class TransferDirection { upload, download };
enum class TransferState { running, completed, failed, cancelled };

std::string_view direction_text(TransferDirection direction);
std::string_view state_text(TransferState state);

using Clock = std::chrono::steady_clock;

// What a transfer is called in the list: the last non-empty piece of `path` split at every
// "/" and "\", or "file" when there is none.
std::string transfer_name(std::string_view path);

// A record as list_transfers shows it.
struct TransferSnapshot {
  std::uint64_t id = 0;
  TransferDirection direction = TransferDirection::upload;
  std::string name;
  std::string local_path;
  std::string remote_path;
  std::uint64_t total = 0;
  std::uint64_t transferred = 0;
  TransferState state = TransferState::running;
  std::optional<std::string> error;
  bool resumable = false;
  std::optional<std::uint64_t> resumed_from;
  bool restarted = false;
};

// {"id","direction","name","localPath","remotePath","total","transferred","state","error",
// "cancellable","resumable","resumedFrom","restarted"} in that order; "cancellable" is true
// exactly while running; "resumedFrom" is null unless the transfer continues an earlier one,
// then the bytes its verified part files kept; "restarted" says a part file did not match
// its source, so its file started again from zero.
void tag_invoke(json::value_from_tag, json::value& out, const TransferSnapshot& snapshot);

// The source files' stamps of a transfer's attempts, by target path.
using SourceStamps = std::map<std::string, SourceStamp>;

class TransferRecord {
 public:
  // `earlier` holds the stamps of the attempt this one continues, if any.
  TransferRecord(std::uint64_t id, TransferDirection direction, std::string local_path, std::string remote_path,
                 std::string session_id, std::function<Clock::time_point()> clock,
                 std::optional<SourceStamps> earlier = std::nullopt);

  const std::uint64_t id;
  const TransferDirection direction;
  const std::string name;
  const std::string local_path;
  const std::string remote_path;
  // The session whose connection carries it, so that a failed transfer can be continued.
  const std::string session_id;

  // Bytes to move; 0 until the task has measured the source.
  std::atomic<std::uint64_t> total{0};
  // Bytes written to targets; only ever grows.
  std::atomic<std::uint64_t> transferred{0};

  bool cancel_requested() const { return cancel_.load(); }

  // Whether this transfer continues an earlier, failed one.
  bool continues_earlier() const { return earlier_.has_value(); }
  // Notes the stamp of the source of `target` as this attempt found it; returns the one the
  // earlier attempt found, if it got that far.
  std::optional<SourceStamp> remember_source(const std::string& target, SourceStamp stamp);
  // A part file's verified bytes kept, or its file started again from zero.
  void note_kept(std::uint64_t bytes) { kept_ += bytes; }
  void note_restarted() { restarted_ = true; }

  // Leaves `running` once: the first call decides, later ones change nothing.
  void finish_completed() { finish(TransferState::completed, std::nullopt); }
  void finish_cancelled() { finish(TransferState::cancelled, std::nullopt); }
  void finish_failed(std::string error) { finish(TransferState::failed, std::move(error)); }

  TransferState state() const;
  std::optional<Clock::time_point> finished_at() const;
  TransferSnapshot snapshot() const;

 private:
  friend class TransferRegistry;
  // Sets the flag when still running; whether it did.
  bool request_cancel();
  void finish(TransferState state, std::optional<std::string> error);

  // Under the registry's lock: a failed transfer that got as far as a source file can be
  // continued once; the stamps then go to the one that continues it.
  std::optional<SourceStamps> take_for_resumption();
  bool resumable_locked() const;

  std::function<Clock::time_point()> clock_;
  const std::optional<SourceStamps> earlier_;
  std::atomic<bool> cancel_{false};
  std::atomic<std::uint64_t> kept_{0};
  std::atomic<bool> restarted_{false};
  mutable std::mutex mutex_;  // guards the five below
  TransferState state_ = TransferState::running;
  std::optional<std::string> error_;
  std::optional<Clock::time_point> finished_at_;
  SourceStamps stamps_;
  bool resumed_ = false;
};

// How long a finished record stays listed: a minute, divided by VORPEX_TIME_SCALE.
Clock::duration default_retention();

class TransferRegistry {
 public:
  // `clock` tells the time for finishing and pruning (tests pass their own).
  explicit TransferRegistry(std::function<Clock::time_point()> clock = Clock::now,
                            Clock::duration retention = default_retention());

  // Drops records that finished `retention` or longer ago, then adds a running one with
  // the next id (the first is 1; ids are never reused).
  std::shared_ptr<TransferRecord> register_transfer(TransferDirection direction, std::string local_path,
                                                    std::string remote_path, std::string session_id = {});
  // The session of a failed transfer that can be continued.
  std::optional<std::string> resumable_session(std::uint64_t id) const;
  // Registers the transfer that continues the failed one `id` (same direction, paths and
  // session, with the earlier attempt's source stamps); it cannot be continued again.
  // Fails with "该传输无法继续" when `id` is unknown, not failed, already continued, or
  // failed before it reached a source file.
  Result<std::shared_ptr<TransferRecord>> register_resumption(std::uint64_t id);
  // Every record, ascending by id.
  std::vector<TransferSnapshot> list() const;
  // Asks a running transfer to stop; false for an unknown or finished id.
  bool cancel(std::uint64_t id);

 private:
  void prune(Clock::time_point now);

  const std::function<Clock::time_point()> clock_;
  const Clock::duration retention_;
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<TransferRecord>> records_;
};

}  // namespace vorpex::transfer
