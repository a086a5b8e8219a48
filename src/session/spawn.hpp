// Starting a session's long-lived coroutines (read loops, batchers, writers, supervisors,
// senders). They end by themselves once their owner has stopped them: every wait they make
// is woken by that stop, so no asynchronous cancellation is ever emitted into them (Asio
// 1.81 forwards a cancellation into a coroutine on another strand through a pointer that
// may already be gone).
#pragma once

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

namespace vorpex::session {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// Starts `task` on `strand`; one that unwinds with an exception (a bug) is logged under
// `name` instead of taking the process down.
void spawn_logged(const Strand& strand, boost::asio::awaitable<void> task, std::string name);

}  // namespace vorpex::session
