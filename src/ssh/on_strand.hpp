// Running an operation of a connection on that connection's strand, from any executor.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssh/session_core.hpp"

namespace vorpex::ssh::detail {

// Awaits `op` directly when the caller already runs on `strand`, else on a coroutine
// spawned there (one frame per call), which the caller's cancellation reaches too.
template <class T>
boost::asio::awaitable<T> on_strand(const Strand& strand, boost::asio::awaitable<T> op) {
  const auto ex = co_await boost::asio::this_coro::executor;
  if (const auto* current = ex.template target<Strand>(); current != nullptr && *current == strand) {
    co_return co_await std::move(op);
  }
  co_return co_await boost::asio::co_spawn(strand, std::move(op), boost::asio::use_awaitable);
}

}  // namespace vorpex::ssh::detail
