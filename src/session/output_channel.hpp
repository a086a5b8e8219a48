// Where a terminal session writes its frames: the page's end of the session, one ordered,
// flow-controlled stream that the interface created and passed to `connect_host`. The
// application adapts the bridge's stream channel to it, so this layer does not depend on
// the bridge.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.hpp"

namespace vorpex::session {

class OutputChannel {
 public:
  virtual ~OutputChannel() = default;

  // Sends one frame (type byte, then payload) behind every frame sent before it; a data
  // frame also waits until the page has acknowledged enough earlier data. Returns false
  // once the page has dropped the channel. Callable from any executor.
  virtual boost::asio::awaitable<bool> send(Bytes frame, bool is_data) = 0;

  // Runs `handler` once when the page drops the channel, at once if it already has. The
  // handler may run on any thread; it must hold only weak references.
  virtual void on_close(std::function<void()> handler) = 0;
};

}  // namespace vorpex::session
