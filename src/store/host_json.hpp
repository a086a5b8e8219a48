// The JSON host file that export writes and import reads back. Pure functions over
// text: no file system, no database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "store/import_candidate.hpp"

namespace vorpex::store {

// One host of the file, in the file's key order. Secrets never appear here.
struct JsonHost {
  std::string alias;
  std::string address;
  std::int64_t port = 22;
  std::string username;
  std::string note;
  std::string auth_type;
  std::optional<std::string> key_path;
  std::optional<std::string> jump_alias;
  std::string proxy_type;
  std::string proxy_host;
  std::int64_t proxy_port = 0;
  std::string proxy_username;
  std::string term;
  std::string encoding;
  std::string startup_command;
};

// {"app": "Vorpex", "version": 1, "hosts": [...]}, indented by two spaces.
std::string write_host_json(const std::vector<JsonHost>& hosts);

// Accepts that object (only `hosts` is required) or a bare array of hosts. A syntax
// error, a repeated key, a missing required field or a value of the wrong type fails
// the whole file with the parser's message; an entry whose alias or address is blank
// is skipped with a warning at its position (counting from 1).
tl::expected<ParsedHostFile, std::string> parse_host_json(std::string_view text);

}  // namespace vorpex::store
