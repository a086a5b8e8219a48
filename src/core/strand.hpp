// Strands: the one serialising executor every part uses, and running an operation on a
// given strand from wherever the caller runs.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorpex {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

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

}  // namespace vorpex
