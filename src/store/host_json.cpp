// Writing and reading the JSON host file. Reading checks the syntax and repeated keys
// in one streaming pass first (Boost.JSON's document type would silently keep only
// the last of two equal keys), then decodes the document.
#include "store/host_json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/json.hpp"
#include "core/strings.hpp"

namespace vorpex::store {
namespace {

using boost::system::error_code;

// --- writing ---------------------------------------------------------------------------

void write_pretty(std::string& out, const json::value& v, std::size_t indent) {
  // Pretty-prints by recursion, each nesting level adding two spaces; `inner` is the indent of
  // this level's members. Example: at indent 0 the root's keys get two spaces and its closing
  // brace gets none.
  const std::string inner(indent + 2, ' ');
  // Empty objects and arrays fall through to the last branch, so they come out as the serializer's
  // compact "{}" or "[]" instead of a bracket pair over two lines.
  if (v.is_object() && !v.get_object().empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, item] : v.get_object()) {
      // The separator goes before every member but the first, so no trailing comma is written.
      if (!first) out += ",\n";
      first = false;
      out += inner;
      // Keys pass through serialize so that quotes and escapes in them are written as proper JSON
      // string text.
      out += json::serialize(key);
      out += ": ";
      write_pretty(out, item, indent + 2);
    }
    out += '\n';
    out.append(indent, ' ');
    out += '}';
  } else if (v.is_array() && !v.get_array().empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& item : v.get_array()) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      write_pretty(out, item, indent + 2);
    }
    out += '\n';
    out.append(indent, ' ');
    out += ']';
  } else {
    out += json::serialize(v);
  }
}

// Builds one host's object in the file's key order; optional paths that are absent become null
// through json_or_null.
json::value host_value(const JsonHost& h) {
  return json::object{
      {"alias", h.alias},
      {"address", h.address},
      {"port", h.port},
      {"username", h.username},
      {"note", h.note},
      {"authType", h.auth_type},
      {"keyPath", json_or_null(h.key_path)},
      {"jumpAlias", json_or_null(h.jump_alias)},
      {"proxyType", h.proxy_type},
      {"proxyHost", h.proxy_host},
      {"proxyPort", h.proxy_port},
      {"proxyUsername", h.proxy_username},
      {"term", h.term},
      {"encoding", h.encoding},
      {"startupCommand", h.startup_command},
  };
}

// --- syntax and repeated keys ----------------------------------------------------------

struct KeyCheck {
  // The basic_parser handler interface requires these limits; the largest size_t leaves every size
  // unlimited.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // One set of seen keys per object currently open, innermost last. Objects begin and end in
  // nesting order, so back() is always the object whose key is being read.
  std::vector<std::unordered_set<std::string>> open_objects;
  // Collects a key that arrives in pieces through on_key_part until on_key completes it.
  std::string key;
  // Holds the first repeated key found; check_syntax reads it to tell a repeat from an ordinary
  // syntax error.
  std::optional<std::string> repeated;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  // Each object begin pushes a fresh set and its end pops it, so equal keys in sibling or nested
  // objects do not clash.
  bool on_object_begin(error_code&) {
    open_objects.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    open_objects.pop_back();
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, error_code&) { return true; }
  bool on_key_part(json::string_view s, std::size_t, error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  // The last piece completes the key; a failed insert means this object already has it. Returning
  // false with an error stops the parse there, so check_syntax reports the key at the position
  // reached.
  bool on_key(json::string_view s, std::size_t, error_code& ec) {
    key.append(s.data(), s.size());
    if (!open_objects.back().insert(key).second) {
      repeated = std::move(key);
      ec = json::error::syntax;
      return false;
    }
    // Cleared only after an accepted key, so the next key starts empty.
    key.clear();
    return true;
  }
  bool on_number_part(json::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, error_code&) { return true; }
  bool on_double(double, json::string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }
};

std::string at_position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const auto before = text.substr(0, offset);
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t line_start = before.rfind('\n');
  // With no newline before the offset the line starts at 0, so the column is offset + 1.
  const std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return fmt::format("at line {} column {}", line, column);
}

// Runs the KeyCheck handler over the whole text in one call; passing false for `more` tells the
// parser the text is complete, so a truncated document is an error instead of a wait for more
// input.
tl::expected<void, std::string> check_syntax(std::string_view text) {
  json::basic_parser<KeyCheck> parser(json::parse_options{});
  error_code ec;
  // `used` is how many bytes the parser consumed, which after a failure is where the error sits.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // Checked before `ec`, because a repeated key also sets a syntax error code while its own
  // message names the key.
  if (parser.handler().repeated)
    return tl::unexpected(fmt::format("duplicate field `{}` {}", *parser.handler().repeated, at_position(text, used)));
  if (ec) return tl::unexpected(fmt::format("{} {}", ec.message(), at_position(text, used)));
  // write_some can stop after one complete value; any leftover that is not whitespace is reported
  // at its first non-space character, while a whitespace-only tail is accepted.
  const auto rest = text.substr(used);
  if (!text::trim(rest).empty())
    return tl::unexpected(fmt::format("trailing characters {}", at_position(text, used + rest.find_first_not_of(" \t\r\n"))));
  return {};
}

// --- shape -----------------------------------------------------------------------------

using Field = tl::expected<void, std::string>;

std::string field_error(std::size_t position, std::string_view what) {
  return fmt::format("{} (host {})", what, position);
}

// A missing optional key leaves `out` at the JsonHost default; a present key of any other type,
// null included, fails with the host's position.
Field read_string(const json::object& o, std::string_view key, std::string& out, bool required, std::size_t pos) {
  const auto* v = o.if_contains(key);
  if (!v) {
    if (required) return tl::unexpected(field_error(pos, fmt::format("missing field `{}`", key)));
    return {};
  }
  if (!v->is_string()) return tl::unexpected(field_error(pos, fmt::format("invalid type for `{}`: expected a string", key)));
  out = std::string(v->get_string());
  return {};
}

// Null and a missing key are treated alike and leave `out` empty.
Field read_optional_string(const json::object& o, std::string_view key, std::optional<std::string>& out,
                           std::size_t pos) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string())
    return tl::unexpected(field_error(pos, fmt::format("invalid type for `{}`: expected a string or null", key)));
  out = std::string(v->get_string());
  return {};
}

// Only values held as int64 are accepted; a number with a fraction, or one parsed as unsigned
// 64-bit, is reported as not an integer. A missing key keeps the default, 22 for port and 0 for
// proxy port.
Field read_integer(const json::object& o, std::string_view key, std::int64_t& out, std::size_t pos) {
  const auto* v = o.if_contains(key);
  if (!v) return {};
  if (v->is_int64()) out = v->get_int64();
  else return tl::unexpected(field_error(pos, fmt::format("invalid type for `{}`: expected an integer", key)));
  return {};
}

tl::expected<JsonHost, std::string> read_host(const json::value& v, std::size_t pos) {
  if (!v.is_object()) return tl::unexpected(field_error(pos, "invalid type: expected a host object"));
  const auto& o = v.get_object();
  JsonHost h;
  // Every field is read into `h` before any result is examined, then the first failure in this
  // array's order is returned, so a host with several bad fields reports the earliest one listed.
  Field checks[] = {
      read_string(o, "alias", h.alias, true, pos),
      read_string(o, "address", h.address, true, pos),
      read_integer(o, "port", h.port, pos),
      read_string(o, "username", h.username, false, pos),
      read_string(o, "note", h.note, false, pos),
      read_string(o, "authType", h.auth_type, false, pos),
      read_optional_string(o, "keyPath", h.key_path, pos),
      read_optional_string(o, "jumpAlias", h.jump_alias, pos),
      read_string(o, "proxyType", h.proxy_type, false, pos),
      read_string(o, "proxyHost", h.proxy_host, false, pos),
      read_integer(o, "proxyPort", h.proxy_port, pos),
      read_string(o, "proxyUsername", h.proxy_username, false, pos),
      read_string(o, "term", h.term, false, pos),
      read_string(o, "encoding", h.encoding, false, pos),
      read_string(o, "startupCommand", h.startup_command, false, pos),
  };
  for (auto& c : checks)
    if (!c) return tl::unexpected(std::move(c.error()));
  return h;
}

// Accepts a bare array or an object's `hosts` array; the returned pointer refers into `root`,
// which must outlive it.
tl::expected<const json::array*, std::string> host_list(const json::value& root) {
  if (root.is_array()) return &root.get_array();
  if (!root.is_object()) return tl::unexpected(std::string("invalid type: expected an object with `hosts` or an array of hosts"));
  const auto* hosts = root.get_object().if_contains("hosts");
  if (!hosts) return tl::unexpected(std::string("missing field `hosts`"));
  if (!hosts->is_array()) return tl::unexpected(std::string("invalid type for `hosts`: expected an array"));
  return &hosts->get_array();
}

}  // namespace

// Wraps the list in an object with an app name and a format version, a shape host_list accepts
// when the file is read back.
std::string write_host_json(const std::vector<JsonHost>& hosts) {
  json::array list;
  list.reserve(hosts.size());
  for (const auto& h : hosts) list.push_back(host_value(h));
  json::value file = json::object{{"app", "Vorpex"}, {"version", 1}, {"hosts", std::move(list)}};
  std::string out;
  write_pretty(out, file, 0);
  return out;
}

tl::expected<ParsedHostFile, std::string> parse_host_json(std::string_view text) {
  // The streaming pass must succeed first, because json::parse alone accepts repeated keys and
  // keeps only one value.
  if (auto ok = check_syntax(text); !ok) return tl::unexpected(std::move(ok.error()));
  error_code ec;
  const json::value root = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) return tl::unexpected(ec.message());
  auto list = host_list(root);
  if (!list) return tl::unexpected(std::move(list.error()));

  ParsedHostFile out;
  out.format = "json";
  // Positions count from 1 over every entry, skipped ones included, so a warning or error names
  // the entry's place in the file.
  std::size_t position = 0;
  for (const auto& item : **list) {
    ++position;
    auto host = read_host(item, position);
    if (!host) return tl::unexpected(std::move(host.error()));
    const std::string alias(text::trim(host->alias));
    const std::string address(text::trim(host->address));
    // A blank value after trimming skips the entry with a warning, whereas a missing key fails the
    // whole file.
    if (alias.empty() || address.empty()) {
      out.warnings.push_back({static_cast<std::int64_t>(position), "缺少别名或地址，已跳过"});
      continue;
    }
    // Alias, address and username are stored trimmed; the note and key path are kept as written. A
    // port below 1, such as 0 or -5, becomes 22, and larger values pass unchanged.
    out.candidates.push_back(ImportCandidate{
        .alias = alias,
        .address = address,
        .port = host->port < 1 ? 22 : host->port,
        .username = std::string(text::trim(host->username)),
        .key_path = std::move(host->key_path),
        .jump = std::move(host->jump_alias),
        .note = std::move(host->note),
    });
  }
  return out;
}

}  // namespace vorpex::store
