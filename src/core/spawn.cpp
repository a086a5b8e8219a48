// Logging the exception that ended a spawned task.
#include "core/spawn.hpp"

#include <stdexcept>

#include "core/log.hpp"

namespace vorpex {

void LogEscaped::operator()(std::exception_ptr e) const {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    log::error("vorpex::task", "{} failed unexpectedly: {}", name_, error.what());
  } catch (...) {
    log::error("vorpex::task", "{} failed unexpectedly", name_);
  }
}

}  // namespace vorpex
