// The process from its entry to the end of the event loop.
#pragma once

#include <cstdint>
#include <optional>

namespace vorpex::app {

struct StartOptions {
  bool serve = false;                 // no window: print the page's address and serve
  std::optional<std::uint16_t> port;  // default: an ephemeral port
};

// Returns the process exit code: 0 after `exit_app` or a termination signal, non-zero
// when startup failed (the reason is on standard error).
int run(const StartOptions& options);

}  // namespace vorpex::app
