// Running blocking work (database statements, vault decryption, key and local files, the
// agent's socket) on a pool of its own and resuming the caller on its executor, so that no
// I/O thread ever waits for a disk or a peer.
//
// The rule for the work, forced by g++ 12: it is a closure that captures by reference only,
// and only locals of the awaiting coroutine (copy a coroutine parameter into a local first).
// g++ 12 frees the captures of an owning closure that is a temporary of a co_await twice,
// and a closure made inside a coroutine may capture the caller's parameter objects instead
// of the frame's copies. The awaiting frame outlives the work, so references to its locals
// stay valid while the work runs.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorpex {

namespace detail {
// The result travels in an optional because co_spawn needs a default-constructible one.
template <class R>
boost::asio::awaitable<std::optional<R>> call_blocking(std::function<R()> work) {
  co_return work();
}

template <class R>
boost::asio::awaitable<R> run_blocking(boost::asio::any_io_executor pool, std::function<R()> work) {
  // Blocking work cannot be cancelled, and forwarding a cancellation to the pool could reach
  // a coroutine that has just finished (see on_strand_uncancelled), so none is forwarded.
  auto result = co_await boost::asio::co_spawn(
      std::move(pool), call_blocking(std::move(work)),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
  co_return std::move(*result);
}
}  // namespace detail

// Runs `work` (which returns a value) on `pool`; the awaiting coroutine resumes on its own
// executor. Not cancellable: the work runs to its end, so it must bound its own blocking.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking(boost::asio::any_io_executor pool, F work) {
  static_assert(std::is_trivially_destructible_v<F>, "capture by reference: the closure lives in a co_await");
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "the work returns a value");
  return detail::run_blocking<R>(std::move(pool), std::function<R()>(std::move(work)));
}

}  // namespace vorpex
