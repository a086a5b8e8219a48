// A wake-up for coroutines confined to one strand: waiters park on a timer that never
// expires, and notify() cancels it. Waiting and notifying both happen on the strand, so a
// waiter that has just checked its condition cannot miss the notification that follows.
#pragma once

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorpex {

class Wakeup {
 public:
  explicit Wakeup(const boost::asio::any_io_executor& ex)
      : timer_(ex, std::chrono::steady_clock::time_point::max()) {}

  // Wakes every coroutine waiting now; later waiters wait for the next call.
  void notify() { timer_.cancel(); }

  // Returns once notify() was called or the timer was destroyed; callers re-check their
  // condition. False when the waiting coroutine itself was cancelled rather than woken.
  boost::asio::awaitable<bool> wait() {
    co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    co_return state.cancelled() == boost::asio::cancellation_type::none;
  }

 private:
  boost::asio::steady_timer timer_;
};

}  // namespace vorpex
