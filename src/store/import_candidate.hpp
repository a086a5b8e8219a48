// What the import parsers find in a host file: candidate hosts and warnings about the
// lines they could not take over. Plain values, shared by both file formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorpex::store {

struct ImportCandidate {
  std::string alias;
  std::string address;
  std::int64_t port = 22;
  std::string username;
  std::optional<std::string> key_path;
  std::optional<std::string> jump;  // the jump-host text as written in the file
  std::string note;

  friend bool operator==(const ImportCandidate&, const ImportCandidate&) = default;
};

struct ImportWarning {
  std::int64_t line = 0;  // 1-based line of the file, or position in a JSON host list
  std::string message;

  friend bool operator==(const ImportWarning&, const ImportWarning&) = default;
};

struct ParsedHostFile {
  std::string format;  // "sshConfig" or "json"
  std::vector<ImportCandidate> candidates;
  std::vector<ImportWarning> warnings;
};

}  // namespace vorpex::store
