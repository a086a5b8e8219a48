// One connection attempt for a saved host: a byte stream to it (direct TCP, through an
// HTTP CONNECT or SOCKS5 proxy, or through a jump host), the SSH handshake with the
// host-key check, and authentication, all within the attempt's connect timeout.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "core/task.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/connection.hpp"
#include "ssh/host_key_checker.hpp"

namespace vorpex::ssh {

struct Established {
  // Set only for a Trusted verdict: for Unknown and Changed nothing was authenticated and
  // the connection has already been dropped; the caller reports the verdict.
  std::shared_ptr<Connection> connection;
  HostKeyVerdict verdict;
};

// Carries the attempt out on `ex` (the connection gets a strand of its own there). The
// whole attempt, jump host and proxy included, ends at params.connect_timeout with the
// connection error "连接超时（{} 秒内未完成握手）"; whatever it had opened by then is closed.
// Other failures are the errors of the transport, the proxy, the jump host and
// authentication, each with its own message.
Task<Established> establish_connection(boost::asio::any_io_executor ex, ConnectParams params);

}  // namespace vorpex::ssh
