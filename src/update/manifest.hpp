// The release manifest (latest.json): the offered version, its notes and date, and per
// platform the download's address and minisign signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "update/update_error.hpp"
#include "update/version.hpp"

namespace vorpex::update {

struct Release {
  std::string version;
  Version parsed;
  std::string notes;
  std::optional<std::string> date;  // pub_date as shown, when present and readable
  std::string url;
  std::string signature;  // the manifest's text: Base64 of the whole .minisig file
};

// Applies the failure rules in order: not JSON, missing version or platforms, missing
// entry for `target` (or its url or signature).
UpdateResult<Release> parse_manifest(std::string_view body, std::string_view target);

// An RFC 3339 time as "2025-03-07 9:05:00.0 +00:00:00": hour without a leading zero,
// seconds with at least one fractional digit, offset with seconds. Nothing when unreadable.
std::optional<std::string> render_date(std::string_view rfc3339);

}  // namespace vorpex::update
