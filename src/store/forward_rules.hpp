// Stored forward rules of a host (at most one per local port). Starting and
// stopping forwards is the forward module's; these only keep the rules. The caller
// holds `lock_db`; statement failures are database errors with SQLite's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "store/database.hpp"

namespace vorpex::store {

struct Forward {
  std::int64_t id = 0;
  std::int64_t host_id = 0;
  std::int64_t local_port = 0;
  std::string remote_host;  // resolved by the SSH server
  std::int64_t remote_port = 0;
  bool auto_start = false;  // start after every connect of a session to the host
  // "local" (to remote_host:remote_port), "dynamic" (a SOCKS server: no remote end,
  // stored as '' and 0) or "remote" (the server listens on remote_host:remote_port and
  // relays to 127.0.0.1:local_port).
  std::string kind = "local";

  friend bool operator==(const Forward&, const Forward&) = default;
};

// {id, hostId, localPort, remoteHost, remotePort, autoStart, kind}
void tag_invoke(json::value_from_tag, json::value& out, const Forward& forward);

// Whether `kind` names a kind of forward rule.
bool is_forward_kind(std::string_view kind);

// The host's rules by local port.
Result<std::vector<Forward>> list_forwards(Database& db, std::int64_t host_id);
// Stores the rule under `host_id` (the rule's own id and host id are not used),
// replacing the remote end, flag and kind of the host's rule on the same local port. Ports
// outside 1..65535 are the parameter errors "本地端口超出范围" / "远端端口超出范围" (a
// dynamic rule has no remote port); an unknown kind is "转发类型无效". A remote rule and a
// listening one never replace each other: that is the parameter error
// "本地端口 {} 已有另一种转发规则" and nothing changes.
// Returns the rule's id.
Result<std::int64_t> save_forward(Database& db, std::int64_t host_id, const Forward& forward);
// An unknown id is no error.
Status delete_forward(Database& db, std::int64_t id);

}  // namespace vorpex::store
