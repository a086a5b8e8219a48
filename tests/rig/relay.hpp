// An in-process TCP relay from a free local port to a target, for dropped-connection and
// reconnect tests: it can end its connections with FIN or RST, or go silent and come back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rig/common.hpp"

namespace vorpex::rig {

class Relay {
 public:
  // Forwards 127.0.0.1:<port> to target_host:target_port (an IPv4 address) on its own thread.
  static Expected<Relay> start(const std::string& target_host, std::uint16_t target_port);

  Relay(Relay&&) noexcept;
  Relay& operator=(Relay&&) noexcept;
  ~Relay();

  std::string host = "127.0.0.1";
  std::uint16_t port = 0;

  // Each control returns once the relay thread has carried it out.
  // Ends every open connection on both sides with FIN; the relay keeps accepting.
  void close_all();
  // Ends every open connection on both sides with RST.
  void reset_all();
  // Stops moving bytes both ways, on open and new connections alike, while keeping every
  // socket open: peers see silence, the bytes wait in the kernel's buffers.
  void blackhole();
  // Moves the waiting bytes on; the streams continue intact.
  void resume();

  int accepted() const;  // connections accepted since the start
  int open() const;      // connections open now

 private:
  struct Impl;
  explicit Relay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorpex::rig
