// A mutex-guarded value whose lock breaks for good when a holder unwinds through an
// exception: whatever the holder was doing may have left the value half changed, so
// every later attempt fails with the owner's error instead of using it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace vorpex {

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(Locked& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->broken_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // `broken_text` is the internal error's detail, e.g. "数据库锁被占用".
  Locked(T value, std::string broken_text) : value_(std::move(value)), broken_text_(std::move(broken_text)) {}

  // Blocks until the lock is free. Fails when an earlier holder broke it.
  Result<Guard> lock() {
    if (broken_.load()) return errors::internal(broken_text_);
    Guard g(*this);
    if (broken_.load()) return errors::internal(broken_text_);
    return g;
  }

  bool broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  T value_;
  std::string broken_text_;
  std::atomic<bool> broken_{false};
};

}  // namespace vorpex
