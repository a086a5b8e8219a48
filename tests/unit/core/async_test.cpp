// The async building blocks every part shares: a task that throws ends alone and is logged
// by name, a wake-up tells a woken waiter from a cancelled one, and blocking work leaves the
// caller's strand and comes back to it.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "core/spawn.hpp"
#include "core/strand.hpp"
#include "core/wakeup.hpp"

namespace vorpex {
namespace {

namespace asio = boost::asio;

// The filter is set to error so the failure report is written at all. Stderr capture starts before
// the run, so the report lands in the captured text.
TEST(Spawn, AnEscapedExceptionIsLoggedByNameAndEndsThatTaskOnly) {
  log::install(log::Filter::parse("error"), false);
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  std::atomic<int> steps{0};
  testing::internal::CaptureStderr();
  // This task throws before its first suspension. It is passed as an already created awaitable,
  // while the next call passes the function object itself.
  spawn_logged(strand, []() -> asio::awaitable<void> {
    throw std::runtime_error("broken invariant");
    co_return;
  }(), "faulty task");
  // A function object lives as long as its task: the capture is still there after a hop.
  spawn_logged(strand, [&steps, text = std::string("still here")]() -> asio::awaitable<void> {
    // The post suspends and resumes the coroutine. If the captured string did not outlive the
    // first call, the check below would not count and steps would stay 0.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (text == "still here") ++steps;
  }, "healthy task");
  // run must not rethrow: the exception stays inside the task that threw it.
  EXPECT_NO_THROW(io.run());
  const auto logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(steps.load(), 1);
  EXPECT_NE(logged.find("faulty task failed unexpectedly: broken invariant"), std::string::npos) << logged;
  // A task that finishes normally writes nothing under its name.
  EXPECT_EQ(logged.find("healthy task"), std::string::npos) << logged;
}

TEST(Wakeup, TellsAWokenWaiterFromACancelledOne) {
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  Wakeup wakeup(strand);
  asio::cancellation_signal cancel;
  // Yields what wait() reports: true when notify() woke it, false when the wait was cancelled, as
  // the checks below expect.
  auto wait = [&wakeup]() -> asio::awaitable<bool> { co_return co_await wakeup.wait(); };
  auto woken = asio::co_spawn(strand, wait(), asio::use_future);
  // Only this waiter is bound to the signal, so the emit reaches it alone.
  auto cancelled = asio::co_spawn(strand, wait(), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // Runs both coroutines up to their wait without blocking, so both are suspended before the
  // cancel arrives.
  io.poll();
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  io.poll();
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(cancelled.get());
  // A zero-length wait that times out means the future is still pending: cancelling one waiter did
  // not release the other.
  EXPECT_EQ(woken.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "only notify() wakes";
  asio::post(strand, [&] { wakeup.notify(); });
  // run rather than poll, so it returns once the woken waiter has finished and no work is left.
  io.run();
  EXPECT_TRUE(woken.get());
}

TEST(OnBlocking, RunsOnThePoolAndResumesOnTheCallersStrand) {
  asio::io_context io;
  asio::thread_pool pool(1);
  auto strand = asio::make_strand(io.get_executor());
  // The lambda captures nothing; both executors come in as parameters and so live in the coroutine
  // frame across the hop.
  auto task = [](Strand strand_param, asio::any_io_executor pool_param) -> asio::awaitable<bool> {
    const auto strand = strand_param;
    // Taken on the strand before the hop, to compare with the pool thread's id.
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    const int answer = co_await on_blocking(pool_param, [&worker] {
      worker = std::this_thread::get_id();
      return 42;
    });
    // All three checks fold into one bool that the test thread reads after run.
    // running_in_this_thread confirms the coroutine resumed on its own strand, not on the pool
    // thread.
    co_return answer == 42 && worker != caller && strand.running_in_this_thread();
  };
  auto done = asio::co_spawn(strand, task(strand, pool.get_executor()), asio::use_future);
  io.run();
  EXPECT_TRUE(done.get());
}

}  // namespace
}  // namespace vorpex
