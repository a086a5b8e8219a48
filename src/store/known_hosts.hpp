// Accepted server host keys, one per host, port and key algorithm. Rows are written only
// when the user trusts a key; connections read them as a snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "store/database.hpp"

namespace vorpex::store {

struct KnownHost {
  std::int64_t id;
  std::string host;
  std::int64_t port;
  std::string algo;
  std::string fingerprint;
  std::int64_t added_at;
};

void tag_invoke(json::value_from_tag, json::value& out, const KnownHost& key);

// By host, then port: also the snapshot a connection checks presented keys against.
Result<std::vector<KnownHost>> list_known_hosts(Database& db);

Status delete_known_host(Database& db, std::int64_t id);

// Records `fingerprint` for the address as the user typed it. A port of 0..65535 is
// normalised together with the host, so the row carries exactly the host and port the
// connection later looks up; other ports are stored as given. Replaces an earlier key
// of the same host, port and algorithm.
Status trust_host_key(Database& db, std::string_view host, std::int64_t port, std::string_view algo,
                      std::string_view fingerprint);

}  // namespace vorpex::store
