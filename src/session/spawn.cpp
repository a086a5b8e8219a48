// Starting coroutines whose escaped exceptions are logged.
#include "session/spawn.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "core/log.hpp"

namespace vorpex::session {

void spawn_logged(const Strand& strand, boost::asio::awaitable<void> task, std::string name) {
  boost::asio::co_spawn(strand, std::move(task), [name = std::move(name)](std::exception_ptr e) {
    // A null pointer means the coroutine finished normally; otherwise the exception is rethrown
    // only to read its what() text for the log line under `name`.
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& error) {
      log::error("vorpex::session", "{} failed unexpectedly: {}", name, error.what());
    }
  });
}

}  // namespace vorpex::session
