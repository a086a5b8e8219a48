// One remote forward: the server listens on its side and opens a forwarded-tcpip channel
// for each connection there, which is relayed to a port on 127.0.0.1 here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/task.hpp"
#include "forward/relay.hpp"
#include "ssh/connection.hpp"

namespace vorpex::forward::detail {

// Thread-safe. deliver() runs on the connection's strand.
class RemoteForward : public ssh::TunnelSink {
 public:
  RemoteForward(std::shared_ptr<ssh::Connection> connection, std::shared_ptr<RelayGroup> relays, std::string bind_host,
                std::uint16_t remote_port, std::uint16_t local_port);

  // Asks the server to listen. Fails with the connection error that says the server
  // refused (the protocol gives no reason) or "远程转发请求失败: {}".
  static Task<std::shared_ptr<RemoteForward>> open(std::shared_ptr<ssh::Connection> connection,
                                                   std::shared_ptr<RelayGroup> relays, std::string bind_host,
                                                   std::uint16_t remote_port, std::uint16_t local_port);

  void deliver(ssh::Channel channel) override;

  // No channel is taken from now on; the server is asked to stop listening, and the
  // returned task ends with its answer (a failure is only logged).
  boost::asio::awaitable<void> close();
  // As close(), without waiting for the server: the session's forwards are being replaced
  // or ended, usually with the connection already gone.
  void abandon();

 private:
  std::shared_ptr<ssh::Connection> connection_;
  std::shared_ptr<RelayGroup> relays_;
  std::string bind_host_;  // as sent to the server
  std::uint16_t remote_port_;
  std::uint16_t local_port_;
  std::atomic<bool> closed_{false};
};

// OpenSSH's rule for the address sent to the server: none given means its loopback.
std::string bind_address(const std::string& remote_host);

}  // namespace vorpex::forward::detail
