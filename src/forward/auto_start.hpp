// The forwards a session starts by itself: the host's rules marked for automatic start,
// started after every connect (failures reported to the interface as one event) and
// again on the new connection after an automatic reconnection (failures only logged).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json.hpp"
#include "forward/forward_set.hpp"
#include "ssh/connection.hpp"
#include "store/database.hpp"

namespace vorpex::forward {

inline constexpr std::string_view kAutoStartFailedEvent = "forward://auto-start-failed";

struct ForwardTarget {
  std::uint16_t local_port = 0;
  std::string remote_host;
  std::uint16_t remote_port = 0;
  ForwardKind kind = ForwardKind::local;

  friend bool operator==(const ForwardTarget&, const ForwardTarget&) = default;
};

// Read once per connect and kept by the session for its reconnections: rules edited
// later take effect at the next connect.
using AutoStartList = std::vector<ForwardTarget>;

// One rule that did not start: {localPort, remoteHost, remotePort, kind, message}, the message
// being the error's full display text.
struct ForwardFailure {
  ForwardTarget rule;
  std::string message;
};

void tag_invoke(json::value_from_tag, json::value& out, const ForwardFailure& failure);

// The host's rules marked for automatic start, by ascending local port. The caller holds
// `lock_db`. A statement failure, or a stored port that is not a port number, is a
// database error.
Result<AutoStartList> load_auto_start(store::Database& db, std::int64_t host_id);

// Starts each rule in order on `connection` into `forwards`, stopping early once the set
// is closed (the session ended meanwhile). A failing rule is logged and never stops the
// others. Returns the payload of the `forward://auto-start-failed` event for
// `session_id`, or nothing when no rule failed. The caller keeps `forwards` alive
// until this completes.
boost::asio::awaitable<std::optional<json::value>> start_automatic(std::string session_id, ForwardSet& forwards,
                                                                    std::shared_ptr<ssh::Connection> connection,
                                                                    AutoStartList list);

// After a reconnection, once the caller has stopped the old forwards (ForwardSet::stop_all)
// and installed the new connection: starts the list again on it. Failures are only
// logged. The caller keeps `forwards` alive until this completes.
boost::asio::awaitable<void> restore_forwards(ForwardSet& forwards, std::shared_ptr<ssh::Connection> connection,
                                              AutoStartList list);

}  // namespace vorpex::forward
