// Crossing between the Asio threads and GTK's main thread. GTK may only be touched on
// the thread that runs its loop; a command's coroutine hands its work over and is
// resumed on its own executor with the answer, so neither side ever waits for the other.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorpex::desktop {

// Runs `fn` on GTK's thread: at once when called there, else from its loop soon.
void run_on_gtk(std::function<void()> fn);

// The answer of GTK-side work: called once, on GTK's thread, possibly later (after a
// dialog was answered).
template <class T>
using Done = std::function<void(T)>;

// Starts `start(done)` on GTK's thread and completes with the value handed to `done`.
template <class T>
boost::asio::awaitable<T> on_gtk(std::function<void(Done<T>)> start) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
      [start = std::move(start)](auto handler) mutable {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        Done<T> done = [shared, work](T value) mutable {
          boost::asio::dispatch(work.get_executor(),
                                [shared, value = std::move(value)]() mutable { std::move(*shared)(std::move(value)); });
          work.reset();
        };
        run_on_gtk([start = std::move(start), done = std::move(done)] { start(done); });
      },
      boost::asio::use_awaitable);
}

}  // namespace vorpex::desktop
