// Running blocking work (database statements, vault decryption, key files) on the blocking
// pool and resuming the caller where it was, so that no I/O thread ever waits for it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorpex::session {

namespace detail {
template <class R, class F, class... P>
boost::asio::awaitable<R> call(F work, P... args) {
  co_return work(args...);
}
}  // namespace detail

// `work` is a plain function, never a closure, and the arguments are taken by value (a
// reference as std::ref): g++ 12 may leave a closure or a reference handed to a coroutine
// pointing into the caller's frame.
template <class R, class... A, class... P>
boost::asio::awaitable<R> on_blocking(boost::asio::any_io_executor pool, R (*work)(A...), P... args) {
  co_return co_await boost::asio::co_spawn(pool, detail::call<R>(work, std::move(args)...), boost::asio::use_awaitable);
}

}  // namespace vorpex::session
