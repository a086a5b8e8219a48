// Starting long-lived coroutines (read loops, writers, pumps, accept loops, relays,
// transfers). An exception escaping one is a bug: it is logged with the task's name and
// ends that task only, never the process or another task.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

namespace vorpex {

// The completion of a spawned task: logs an escaped exception under the task's name.
class LogEscaped {
 public:
  explicit LogEscaped(std::string name) : name_(std::move(name)) {}
  void operator()(std::exception_ptr e) const;

 private:
  std::string name_;
};

// Starts `task` (an awaitable<void>, or a function object returning one, which then lives
// as long as the task) on `ex`.
template <class Executor, class Awaitable>
void spawn_logged(const Executor& ex, Awaitable&& task, std::string name) {
  boost::asio::co_spawn(ex, std::forward<Awaitable>(task), LogEscaped(std::move(name)));
}

// The same, stoppable through `slot`: a cancellation emitted there reaches the task.
template <class Executor, class Awaitable>
void spawn_logged(const Executor& ex, Awaitable&& task, std::string name, boost::asio::cancellation_slot slot) {
  boost::asio::co_spawn(ex, std::forward<Awaitable>(task), boost::asio::bind_cancellation_slot(slot, LogEscaped(std::move(name))));
}

}  // namespace vorpex
