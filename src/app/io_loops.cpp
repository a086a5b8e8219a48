/*
 * Owns a fixed set of io_contexts, each kept from running out of work by a guard, and hands out
 * their executors. The calls go in order: start, then stop (release the guards, then stop the
 * loops), then join the threads, then drain.
 */
#include "app/io_loops.hpp"

#include <algorithm>

namespace vorpex::app {

unsigned io_thread_count() {
  // hardware_concurrency may report 0, and raising it to 2 leaves at least one loop: 0 or 2 cores
  // give 1, and 8 cores give min(7, 4) = 4.
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 2u);
  return std::min(cores - 1, 4u);
}

IoLoops::IoLoops(unsigned count) {
  for (unsigned i = 0; i < std::max(count, 1u); ++i) {
    loops_.push_back(std::make_unique<boost::asio::io_context>(1));
    work_.push_back(boost::asio::make_work_guard(*loops_.back()));
  }
}

std::vector<boost::asio::any_io_executor> IoLoops::executors() const {
  std::vector<boost::asio::any_io_executor> out;
  for (const auto& loop : loops_) out.emplace_back(loop->get_executor());
  return out;
}

void IoLoops::start(std::vector<std::thread>& threads, bool skip_first) {
  for (std::size_t i = skip_first ? 1 : 0; i < loops_.size(); ++i) {
    threads.emplace_back([loop = loops_[i].get()] { loop->run(); });
  }
}

void IoLoops::stop() {
  for (auto& guard : work_) guard.reset();
  for (auto& loop : loops_) loop->stop();
}

void IoLoops::drain(std::chrono::milliseconds grace) {
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    others.emplace_back([loop = loops_[i].get(), grace] {
      // restart clears the stopped state that stop left behind; without it run_for would return at
      // once and nothing would run.
      loop->restart();
      loop->run_for(grace);
    });
  }
  loops_.front()->restart();
  loops_.front()->run_for(grace);
  for (auto& t : others) t.join();
}

}  // namespace vorpex::app
