// Strands: the one serialising executor every part uses, and running an operation on a
// given strand from wherever the caller runs.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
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

// As on_strand, but the caller's cancellation stays behind: Asio 1.81 hands a cancellation
// to a coroutine spawned on another strand through a posted pointer that the coroutine, if it
// finishes meanwhile, has already freed. For operations that bound their own time.
template <class T>
boost::asio::awaitable<T> on_strand_uncancelled(const Strand& strand, boost::asio::awaitable<T> op) {
  const auto ex = co_await boost::asio::this_coro::executor;
  if (const auto* current = ex.template target<Strand>(); current != nullptr && *current == strand) {
    co_return co_await std::move(op);
  }
  co_return co_await boost::asio::co_spawn(
      strand, std::move(op), boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

}  // namespace vorpex
