// The OpenSSH client-configuration reader of host import. Only Host blocks and the few
// keywords that map onto a saved host are understood; the rest is skipped quietly.
#include "store/ssh_config_import.hpp"

#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace vorpex::store {
namespace {

#ifdef _WIN32
// Used by expand_home only when the home path lacks a trailing separator.
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The six C whitespace characters, tested without any locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Strips only a matching pair at both ends; a lone quote character (size 1) stays.
std::string_view strip_pair(std::string_view s, char quote) {
  if (s.size() >= 2 && s.front() == quote && s.back() == quote) return s.substr(1, s.size() - 2);
  return s;
}

// HostName, User, IdentityFile and ProxyJump may be written quoted.
std::string unquote(std::string_view value) {
  // Double quotes are stripped before single ones: "'x'" gives x, but '"x"' gives "x" with its
  // double quotes kept. Whitespace inside the quotes is kept.
  return std::string(strip_pair(strip_pair(text::trim(value), '"'), '\''));
}

// A signed decimal integer with an optional "+" or "-"; nothing else around it.
std::optional<std::int64_t> parse_port(std::string_view s) {
  // One leading "+" is removed here because from_chars rejects it. A second one ("++22") is
  // refused, a "-" is accepted, and no range is enforced. Trailing text ("22x") or overflow gives
  // nullopt.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Each run of non-whitespace is one pattern; quotes are not honoured, and an empty value gives no
// patterns.
std::vector<std::string> split_patterns(std::string_view value) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_space(value[i])) ++i;
    std::size_t start = i;
    while (i < value.size() && !is_space(value[i])) ++i;
    if (i > start) out.emplace_back(value.substr(start, i - start));
  }
  return out;
}

struct Block {
  std::int64_t line = 0;  // of its Host line
  std::vector<std::string> patterns;
  std::optional<std::string> host_name;
  std::optional<std::string> user;
  std::optional<std::int64_t> port;
  std::optional<std::string> identity_file;
  std::optional<std::string> proxy_jump;
};

class Reader {
 public:
  // Only a reference to the defaults is held, so they must outlive the Reader.
  Reader(const SshConfigDefaults& defaults) : defaults_(defaults) { out_.format = "sshConfig"; }

  void line(std::int64_t number, std::string_view raw) {
    std::string_view line = text::trim(raw);
    // Only whole-line comments are dropped; a "#" later in the line stays part of the value.
    if (line.empty() || line.front() == '#') return;
    // The keyword ends at whitespace or "=", so "Port 22", "Port=22" and "Port = 22" all give
    // keyword "port" and value "22".
    std::size_t cut = 0;
    while (cut < line.size() && !is_space(line[cut]) && line[cut] != '=') ++cut;
    const std::string keyword = text::ascii_lower(line.substr(0, cut));
    std::string_view value = text::trim(line.substr(cut));
    if (!value.empty() && value.front() == '=') value = text::trim(value.substr(1));

    if (keyword == "host") {
      // A new Host line completes the block before it, so blocks never merge.
      finish();
      block_ = Block{.line = number, .patterns = split_patterns(value)};
      return;
    }
    // A Match block is not a host; its lines must not land on the Host block above it.
    if (keyword == "match") {
      finish();
      return;
    }
    // Include pulls in hosts of other files wherever it stands, so the user hears
    // about it even when it sits above the first Host line.
    if (keyword == "include") {
      warn(number, "不支持 Include，被包含的文件需要单独导入");
      return;
    }
    // Lines before the first Host, or after a Match, have no block and are dropped.
    if (!block_) return;
    // A keyword repeated within one block overwrites the earlier value, so the last line wins.
    if (keyword == "hostname") block_->host_name = unquote(value);
    else if (keyword == "user") block_->user = unquote(value);
    else if (keyword == "identityfile") block_->identity_file = unquote(value);
    else if (keyword == "proxyjump") block_->proxy_jump = unquote(value);
    else if (keyword == "port") {
      // An unparsable port leaves any earlier port in place, otherwise none, which finish turns
      // into 22.
      if (auto port = parse_port(value)) block_->port = *port;
      else warn(number, fmt::format("端口不是数字，已按 22 处理: {}", value));
    } else if (keyword == "proxycommand") {
      warn(number, "不支持 ProxyCommand，已忽略（可改用 ProxyJump）");
    }
  }

  // Completes the last open block, then expands "~" once over all candidates.
  ParsedHostFile finish_file() {
    finish();
    for (auto& c : out_.candidates)
      if (c.key_path) c.key_path = expand_home(std::move(*c.key_path));
    return std::move(out_);
  }

 private:
  void warn(std::int64_t line, std::string message) { out_.warnings.push_back({line, std::move(message)}); }

  void finish() {
    if (!block_) return;
    // The block is moved out and reset before any early return, so each block is completed only
    // once.
    Block b = std::move(*block_);
    block_.reset();
    std::vector<std::string> concrete;
    for (auto& p : b.patterns)
      if (p.find_first_of("*?!") == std::string::npos) concrete.push_back(std::move(p));
    if (concrete.empty()) return;
    if (concrete.size() > 1) warn(b.line, fmt::format("一行声明了多个主机（{}），已全部导入", concrete.size()));
    for (auto& alias : concrete) {
      ImportCandidate c;
      // HostName, when given, is the address of every alias in the block; otherwise each alias is
      // its own address.
      c.address = b.host_name.value_or(alias);
      c.alias = std::move(alias);
      c.port = b.port.value_or(22);
      c.username = b.user.value_or(defaults_.user);
      c.key_path = b.identity_file;
      c.jump = b.proxy_jump;
      out_.candidates.push_back(std::move(c));
    }
  }

  std::string expand_home(std::string path) const {
    // Only "~/" or "~\" is expanded; "~", "~user/x" and any path when home is nullopt come back
    // unchanged.
    if (!defaults_.home || path.size() < 2 || path[0] != '~' || (path[1] != '/' && path[1] != '\\')) return path;
    std::string out = *defaults_.home;
    // Home "/home/a" with "~/.ssh/id" gives "/home/a/.ssh/id". An empty home gives ".ssh/id".
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out.push_back(kPathSeparator);
    out.append(path, 2);
    return out;
  }

  const SshConfigDefaults& defaults_;
  ParsedHostFile out_;
  std::optional<Block> block_;
};

}  // namespace

ParsedHostFile parse_ssh_config(std::string_view text, const SshConfigDefaults& defaults) {
  Reader reader(defaults);
  std::int64_t number = 0;
  std::size_t start = 0;
  // The "<=" makes the text after the last newline a line too, so empty text is one empty line.
  // Line numbers start at 1, and a "\r" left before "\n" is trimmed later.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    reader.line(++number, text.substr(start, end - start));
    start = end + 1;
  }
  return reader.finish_file();
}

}  // namespace vorpex::store
