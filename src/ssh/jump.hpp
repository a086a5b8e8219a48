// Reaching a host through a jump host: a direct-tcpip channel on the jump connection,
// bridged to one end of a local socket pair whose other end carries the inner session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/task.hpp"
#include "ssh/connection.hpp"
#include "ssh/connection_core.hpp"

namespace vorpex::ssh {

// Opens the channel to host:port (originator 127.0.0.1, port 0) and starts the bridge on
// the jump connection's strand. The bridge owns the channel, and through it the jump
// connection: both end when the inner session closes its end, and the inner session sees
// end of file when the jump connection dies. Fails with the channel's libssh text.
Task<StreamSocket> open_jump_tunnel(boost::asio::any_io_executor ex, std::shared_ptr<Connection> jump,
                                    std::string host, std::uint16_t port);

}  // namespace vorpex::ssh
