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

#include "core/json.hpp"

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
};

// {"id","direction","name","localPath","remotePath","total","transferred","state","error",
// "cancellable"} in that order; "cancellable" is true exactly while running.
void tag_invoke(json::value_from_tag, json::value& out, const TransferSnapshot& snapshot);

class TransferRecord {
 public:
  TransferRecord(std::uint64_t id, TransferDirection direction, std::string local_path, std::string remote_path,
                 std::function<Clock::time_point()> clock);

  const std::uint64_t id;
  const TransferDirection direction;
  const std::string name;
  const std::string local_path;
  const std::string remote_path;

  // Bytes to move; 0 until the task has measured the source.
  std::atomic<std::uint64_t> total{0};
  // Bytes written to targets; only ever grows.
  std::atomic<std::uint64_t> transferred{0};

  bool cancel_requested() const { return cancel_.load(); }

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

  std::function<Clock::time_point()> clock_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;  // guards the three below
  TransferState state_ = TransferState::running;
  std::optional<std::string> error_;
  std::optional<Clock::time_point> finished_at_;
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
                                                    std::string remote_path);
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
