// Reads hosts out of an OpenSSH client configuration. A pure function over the text:
// it never touches the file system, so it can be fed anything (and is fuzzed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/import_candidate.hpp"

namespace vorpex::store {

struct SshConfigDefaults {
  std::string user;                 // for blocks without a User line
  std::optional<std::string> home;  // replaces a leading "~/" of IdentityFile; nullopt: kept
};

// Every concrete pattern of a Host block becomes a candidate; wildcard and negated
// patterns are skipped. What cannot be taken over (ProxyCommand, Include, a port that is
// not a number, several hosts on one line) is reported as a warning, never a failure.
ParsedHostFile parse_ssh_config(std::string_view text, const SshConfigDefaults& defaults);

}  // namespace vorpex::store
