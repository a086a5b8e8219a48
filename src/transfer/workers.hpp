// Running a transfer's local file work on the worker pool and resuming the transfer where
// it was, so that no I/O thread ever waits for a disk.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorpex::transfer {

namespace detail {
// A coroutine function rather than a lambda: the work is moved into the frame as a
// parameter, where g++ 12 keeps it intact. The result travels in an optional because
// co_spawn needs a default-constructible one.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> call_work(F work) {
  co_return work();
}
}  // namespace detail

// Runs `work` (which must not return void) on `workers`; the awaiting coroutine resumes on
// its own executor.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_worker(boost::asio::any_io_executor workers, F work) {
  auto result = co_await boost::asio::co_spawn(std::move(workers), detail::call_work(std::move(work)),
                                               boost::asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace vorpex::transfer
