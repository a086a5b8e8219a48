// The way to the user's SSH agent: the socket named by SSH_AUTH_SOCK on Linux; on Windows
// the OpenSSH agent's named pipe, else Pageant (its pipe, else its window).
#pragma once

#include <chrono>
#include <memory>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace vorpex::platform {

// One open connection to the agent, carrying one request and its reply at a time.
class AgentConnection {
 public:
  virtual ~AgentConnection() = default;

  // Sends one request body (type byte and payload; the length prefix is added here) and
  // returns the body of the agent's reply. Blocks the calling thread until the reply, the
  // deadline or interrupt(). Fails with a connection error (the transport's own English
  // text) on a timeout, an interruption, a closed connection or a reply longer than the
  // protocol allows; after any failure the connection refuses further requests, since a
  // late reply could otherwise be taken for the answer to the next one.
  virtual Result<Bytes> exchange(ByteView request, std::chrono::steady_clock::time_point deadline) = 0;

  // Makes a pending or later exchange fail at once. Safe to call from any thread while the
  // connection exists.
  virtual void interrupt() = 0;
};

// Connects to the user's agent, waiting at most until `deadline`. A missing agent is a
// not-found error, any other failure a connection error, each with the transport's text.
// Blocks the calling thread: call it where blocking is allowed, never on an I/O thread.
Result<std::unique_ptr<AgentConnection>> connect_agent(std::chrono::steady_clock::time_point deadline);

}  // namespace vorpex::platform
