// Running a blocking call (the agent's socket, ssh_userauth_agent's blocking reads) on a
// thread of its own, so that no I/O thread ever waits for it.
#pragma once

#include <functional>
#include <thread>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssh/session_core.hpp"

namespace vorpex::ssh::detail {

// Runs `work` on a new thread and resumes the caller with its result on `strand`. The
// operation cannot be cancelled: `work` must bound its own blocking (by the attempt's
// deadline) and capture, by value, everything it touches, so that nothing it uses can go
// away while it runs.
template <class R>
boost::asio::awaitable<R> run_blocking(Strand strand, std::function<R()> work) {
  auto initiate = [strand](auto handler, std::function<R()> fn) {
    std::thread([handler = std::move(handler), fn = std::move(fn), strand,
                 work = boost::asio::prefer(strand.get_inner_executor(),
                                            boost::asio::execution::outstanding_work.tracked)]() mutable {
      R result = fn();
      boost::asio::post(strand, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
      // Keeps the I/O context from running out of work until the result is posted.
      work = {};
    }).detach();
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
      std::move(initiate), boost::asio::use_awaitable, std::move(work));
}

}  // namespace vorpex::ssh::detail
