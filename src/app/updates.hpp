// The update side of the application state: this build's version and updater
// configuration, the downloaded update waiting to be installed, the workers the updater's
// blocking requests run on, and the restart an install asks for.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>

#include <boost/asio/thread_pool.hpp>

#include "update/config.hpp"
#include "update/install.hpp"

namespace vorpex::app {

// The delivered build's product: its version, and updates as the build options set them
// (off unless the build turns them on with an endpoint and a key).
update::Product delivered_product();

struct Updates {
  explicit Updates(update::Product p) : product(std::move(p)) {}
  ~Updates() { stop(); }

  // Ends running requests and waits for the workers; called while the event loop still
  // exists, so their completions land in it.
  void stop() {
    stopping.store(true);
    workers.join();
  }

  update::Product product;
  update::PendingUpdate pending;
  std::atomic<bool> stopping{false};  // ends running requests at exit
  // Requests block for up to their time-outs, downloads for minutes: never on the store's
  // pool or an I/O thread.
  boost::asio::thread_pool workers{2};
  // Set by apply_update; the process runs it once everything has shut down.
  std::optional<std::filesystem::path> restart_into;
};

}  // namespace vorpex::app
