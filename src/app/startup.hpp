// The process from its entry to the end of the event loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/updates.hpp"

namespace vorpex::app {

struct StartOptions {
  bool serve = false;                 // no window: print the page's address and serve
  std::optional<std::uint16_t> port;  // default: an ephemeral port
  std::vector<std::string> args;      // as given, for starting again after an update
  update::Product product = delivered_product();
};

// Returns the process exit code: 0 after `exit_app` or a termination signal, non-zero
// when startup failed (the reason is on standard error). After an installed update it
// does not return: the new build runs in this process's place.
int run(const StartOptions& options);

}  // namespace vorpex::app
