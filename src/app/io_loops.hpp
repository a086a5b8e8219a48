// The sessions' event loops, one per I/O thread.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vorpex::app {

// A few threads for sockets, one core short of the machine's: the transfers' file work, the
// bridge and the page's renderer need a core too (SQLite statements and file work never run
// on these threads). On two cores one loop downloaded a file in a live session at a median
// of 220 MB/s, two loops at 171 MB/s.
unsigned io_thread_count();

// Each loop is run by one thread and each session lives on one loop (SessionManager takes
// them in turn), so a session's steps stay on one thread. With one loop shared by all the
// threads a session's steps hopped between them, each hop a wake-up of another thread: a
// download in a live session ran at about half its speed on two cores.
class IoLoops {
 public:
  explicit IoLoops(unsigned count);

  // The first loop, which also serves the program's own tasks (signals, the shell).
  boost::asio::io_context& first() { return *loops_.front(); }
  std::vector<boost::asio::any_io_executor> executors() const;
  unsigned size() const { return static_cast<unsigned>(loops_.size()); }

  // Runs each loop on a thread of its own; with `skip_first` the caller runs the first.
  void start(std::vector<std::thread>& threads, bool skip_first);
  // Lets the loops run out of work and stops them.
  void stop();
  // Once their threads have ended: runs every loop again for `grace`, side by side, so
  // that what the ended sessions still had to do (closing connections) gets done.
  void drain(std::chrono::milliseconds grace);

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<WorkGuard> work_;
};

}  // namespace vorpex::app
