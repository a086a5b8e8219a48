// Running a transfer's local file work on the worker pool and resuming the transfer where
// it was, so that no I/O thread ever waits for a disk.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorpex::transfer {

namespace detail {
// The result travels in an optional because co_spawn needs a default-constructible one.
template <class R>
boost::asio::awaitable<std::optional<R>> call_work(std::function<R()> work) {
  co_return work();
}

template <class R>
boost::asio::awaitable<R> run_work(boost::asio::any_io_executor workers, std::function<R()> work) {
  auto result = co_await boost::asio::co_spawn(std::move(workers), call_work(std::move(work)),
                                               boost::asio::use_awaitable);
  co_return std::move(*result);
}
}  // namespace detail

// Runs `work` (which must not return void) on `workers`; the awaiting coroutine resumes on
// its own executor. g++ 12 mishandles closures that own something when they are
// temporaries of a co_await expression (it frees their captures twice), so `work` may only
// capture by reference; it travels on inside a std::function.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_worker(boost::asio::any_io_executor workers, F work) {
  static_assert(std::is_trivially_destructible_v<F>, "capture by reference: the closure lives in a co_await");
  using R = std::invoke_result_t<F&>;
  return detail::run_work<R>(std::move(workers), std::function<R()>(std::move(work)));
}

}  // namespace vorpex::transfer
