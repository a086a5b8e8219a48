// Authentication through the user's SSH agent: its identities offered one at a time, each
// signed by the agent.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "ssh/authenticate.hpp"
#include "ssh/connection_core.hpp"

namespace vorpex::ssh::detail {

// Runs on the session's strand. The agent's calls run on a thread of the attempt's own and
// end by `deadline`. Fails with the agent's authentication texts.
boost::asio::awaitable<Result<AuthResult>> with_agent(std::shared_ptr<ConnectionCore> core,
                                                      std::chrono::steady_clock::time_point deadline);

}  // namespace vorpex::ssh::detail
