// Host import and export: file reading and writing, the duplicate test, alias
// de-duplication, jump-host binding and the two export forms.
#include "store/host_exchange.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/os_text.hpp"
#include "core/strings.hpp"
#include "core/time.hpp"
#include "platform/user.hpp"
#include "store/host_json.hpp"
#include "store/hosts.hpp"
#include "store/ssh_config_import.hpp"

namespace vorpex::store {
namespace fs = std::filesystem;

namespace {

// Far above any real configuration (5 000 hosts take a few hundred KiB), low enough
// that a path naming a device or a huge file cannot exhaust memory.
constexpr std::size_t kMaxImportFileBytes = 64u << 20;

// --- text helpers ----------------------------------------------------------------------

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (text::ascii_lower(a[i]) != text::ascii_lower(b[i])) return false;
  return true;
}

std::optional<std::int64_t> parse_integer(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "~/rest" and "~\rest" name a place in the home folder; anything else stays as given.
fs::path expand_home(std::string_view path, const ExchangeEnvironment& env) {
  if (env.home && path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\'))
    return *env.home / text::utf8_path(path.substr(2));
  return text::utf8_path(path);
}

// --- reading ---------------------------------------------------------------------------

tl::expected<std::string, std::string> read_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return tl::unexpected(std::make_error_code(std::errc::is_a_directory).message());
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(text::errno_text(errno));
  std::string data;
  char buffer[1 << 16];
  while (in) {
    in.read(buffer, sizeof buffer);
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (data.size() > kMaxImportFileBytes)
      return tl::unexpected(std::make_error_code(std::errc::file_too_large).message());
  }
  if (in.bad()) return tl::unexpected(text::errno_text(errno));
  return data;
}

bool looks_like_json(const fs::path& path, std::string_view text) {
  if (text::ascii_lower(text::path_utf8(path.extension())) == ".json") return true;
  const auto body = text::trim(text);
  return !body.empty() && (body.front() == '{' || body.front() == '[');
}

// --- matching --------------------------------------------------------------------------

// What import needs to know of a host, saved or just imported.
struct KnownHost {
  std::int64_t id = 0;
  std::string alias;
  std::string address;
  std::int64_t port = 22;
  std::string username;
};

// The duplicate test (same address, port and user name, ASCII case-insensitive) as a
// set look-up, so importing thousands of hosts into a large catalogue stays linear.
class SavedHostKeys {
 public:
  explicit SavedHostKeys(std::span<const KnownHost> saved) {
    for (const auto& h : saved) keys_.insert(key(h.address, h.port, h.username));
  }
  bool contains(const ImportCandidate& c) const {
    return keys_.contains(key(text::trim(c.address), c.port, text::trim(c.username)));
  }

 private:
  static std::string key(std::string_view address, std::int64_t port, std::string_view user) {
    return fmt::format("{}\n{}\n{}", text::ascii_lower(address), port, text::ascii_lower(user));
  }
  std::unordered_set<std::string> keys_;
};

Result<std::vector<KnownHost>> known_hosts(Database& db) {
  auto hosts = search_hosts(db, {});
  if (!hosts) return tl::unexpected(hosts.error());
  std::vector<KnownHost> out;
  out.reserve(hosts->size());
  for (auto& h : *hosts) out.push_back({h.id, std::move(h.alias), std::move(h.address), h.port, std::move(h.username)});
  return out;
}

// Binds "user@host:port" texts to hosts. A text names the first host of the list whose
// alias or address is `host` (and whose port is `port`, when given); saved hosts come
// first in the list, so they win over hosts imported in the same run.
class JumpTargets {
 public:
  explicit JumpTargets(const std::vector<KnownHost>& hosts) : hosts_(hosts) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      const std::string alias = text::ascii_lower(hosts[i].alias);
      const std::string address = text::ascii_lower(hosts[i].address);
      by_name_[alias].push_back(i);
      if (address != alias) by_name_[address].push_back(i);
    }
  }

  std::optional<std::int64_t> resolve(std::string_view jump, std::int64_t self) const {
    std::string_view target = text::trim(jump);
    if (auto at = target.rfind('@'); at != std::string_view::npos) target = target.substr(at + 1);
    target = text::trim(target);
    std::string_view name = target;
    std::optional<std::int64_t> port;
    if (auto colon = target.find(':'); colon != std::string_view::npos) {
      name = target.substr(0, colon);
      port = parse_integer(target.substr(colon + 1));
    }
    const auto found = by_name_.find(text::ascii_lower(name));
    if (found == by_name_.end()) return std::nullopt;
    for (std::size_t i : found->second) {
      const KnownHost& h = hosts_[i];
      if (h.id != self && (!port || h.port == *port)) return h.id;
    }
    return std::nullopt;
  }

 private:
  const std::vector<KnownHost>& hosts_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;  // positions, ascending
};

std::string free_alias(std::string_view wanted, std::unordered_set<std::string>& taken) {
  const std::string base(text::trim(wanted));
  std::string alias = base;
  for (int n = 2; taken.contains(text::ascii_lower(alias)); ++n) alias = fmt::format("{} {}", base, n);
  taken.insert(text::ascii_lower(alias));
  return alias;
}

HostRow imported_row(const ImportCandidate& c, std::string alias) {
  HostRow row;
  row.alias = std::move(alias);
  row.address = std::string(text::trim(c.address));
  row.port = c.port;
  row.username = std::string(text::trim(c.username));
  const std::string_view key_path = c.key_path ? text::trim(*c.key_path) : std::string_view();
  row.auth_type = key_path.empty() ? "agent" : "key";
  if (!key_path.empty()) row.key_path = std::string(key_path);
  row.note = c.note;
  row.created_at = now_unix();
  return row;
}

// The hops of a ProxyJump value, in the order they are connected ("a,b": a first).
std::vector<std::string_view> jump_hops(std::string_view jump) {
  std::vector<std::string_view> hops;
  for (std::size_t start = 0;;) {
    const auto comma = jump.find(',', start);
    hops.push_back(text::trim(jump.substr(start, comma - start)));
    if (comma == std::string_view::npos) return hops;
    start = comma + 1;
  }
}

// The jump hosts named in the file, bound once every host of the run is stored.
class JumpBinder {
 public:
  void imported(std::int64_t id) { imported_.insert(id); }
  void named(std::int64_t id, std::string jump) {
    own_.insert(id);
    named_.emplace_back(id, std::move(jump));
  }

  // A host gets the last hop of its chain; each hop of a chain gets the hop before it,
  // but only a host of this run whose own block names no jump host: a saved host's jump
  // host is never rewritten. A chain with a hop that names no host binds nothing.
  Status bind(Database& db, const JumpTargets& targets) {
    for (const auto& [id, jump] : named_) {
      const auto hops = jump_hops(jump);
      std::vector<std::int64_t> chain;
      for (const auto hop : hops) {
        const auto target = targets.resolve(hop, id);
        if (!target) break;
        chain.push_back(*target);
      }
      if (chain.size() != hops.size()) continue;
      if (auto s = set_jump_host(db, id, chain.back()); !s) return s;
      for (std::size_t i = 1; i < chain.size(); ++i) {
        const auto hop = chain[i];
        if (!imported_.contains(hop) || own_.contains(hop) || hop == chain[i - 1]) continue;
        if (auto s = set_jump_host(db, hop, chain[i - 1]); !s) return s;
        own_.insert(hop);
      }
    }
    return {};
  }

 private:
  std::unordered_set<std::int64_t> imported_;
  std::unordered_set<std::int64_t> own_;  // hosts whose jump host is settled
  std::vector<std::pair<std::int64_t, std::string>> named_;
};

// Counts into `counts` as it goes, so a failure half way still knows what was done.
Status import_candidates(Database& db, const ParsedHostFile& parsed, ImportCounts& counts) {
  auto hosts = known_hosts(db);
  if (!hosts) return tl::unexpected(hosts.error());
  const SavedHostKeys saved(*hosts);
  std::unordered_set<std::string> aliases;
  for (const auto& h : *hosts) aliases.insert(text::ascii_lower(h.alias));

  JumpBinder jumps;
  for (const auto& c : parsed.candidates) {
    if (saved.contains(c)) {
      ++counts.skipped;
      continue;
    }
    HostRow row = imported_row(c, free_alias(c.alias, aliases));
    auto id = insert_host(db, row);
    if (!id) return tl::unexpected(id.error());
    ++counts.imported;
    jumps.imported(*id);
    hosts->push_back({*id, std::move(row.alias), std::move(row.address), row.port, std::move(row.username)});
    if (c.jump) {
      const auto jump = text::trim(*c.jump);
      if (!jump.empty() && jump != "none") jumps.named(*id, std::string(jump));
    }
  }
  return jumps.bind(db, JumpTargets(*hosts));
}

// --- export ----------------------------------------------------------------------------

char32_t code_point(std::string_view ch) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(ch[i])); };
  switch (ch.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// A configuration line ends at a line break: a value carrying one (a host imported
// from someone else's JSON file, say) could otherwise add lines such as ProxyCommand
// to the exported file, which OpenSSH would run.
std::string config_value(std::string_view s, bool words) {
  std::string out;
  out.reserve(s.size());
  for (const auto& ch : text::utf8_chars(s)) {
    const char32_t c = code_point(ch);
    out += (is_control(c) || (words && is_unicode_space(c))) ? std::string_view("_") : std::string_view(ch);
  }
  return out;
}

std::string config_alias(std::string_view alias) { return alias.empty() ? "host" : config_value(alias, true); }

std::string ssh_config_text(const std::vector<Host>& hosts, const std::unordered_map<std::int64_t, std::string>& aliases) {
  std::string out = "# 由 Vorpex 导出（不含密码与私钥内容）\n";
  for (const auto& h : hosts) {
    out += fmt::format("\nHost {}\n", config_alias(h.alias));
    out += fmt::format("  HostName {}\n", config_value(h.address, false));
    if (!h.username.empty()) out += fmt::format("  User {}\n", config_value(h.username, false));
    if (h.port != 22) out += fmt::format("  Port {}\n", h.port);
    if (h.auth_type == "key" && h.key_path && !h.key_path->empty()) {
      std::string path = config_value(*h.key_path, false);
      std::replace(path.begin(), path.end(), '\\', '/');
      out += fmt::format("  IdentityFile \"{}\"\n", path);
    }
    if (h.jump_host_id)
      if (auto it = aliases.find(*h.jump_host_id); it != aliases.end())
        out += fmt::format("  ProxyJump {}\n", config_alias(it->second));
  }
  return out;
}

std::string json_text(const std::vector<Host>& hosts, const std::unordered_map<std::int64_t, std::string>& aliases) {
  std::vector<JsonHost> out;
  out.reserve(hosts.size());
  for (const auto& h : hosts) {
    std::optional<std::string> jump;
    if (h.jump_host_id)
      if (auto it = aliases.find(*h.jump_host_id); it != aliases.end()) jump = it->second;
    out.push_back(JsonHost{
        .alias = h.alias,
        .address = h.address,
        .port = h.port,
        .username = h.username,
        .note = h.note,
        .auth_type = h.auth_type,
        .key_path = h.key_path,
        .jump_alias = std::move(jump),
        .proxy_type = h.proxy_type,
        .proxy_host = h.proxy_host,
        .proxy_port = h.proxy_port,
        .proxy_username = h.proxy_username,
        .term = h.term,
        .encoding = h.encoding,
        .startup_command = h.startup_command,
    });
  }
  return write_host_json(out);
}

}  // namespace

ExchangeEnvironment ExchangeEnvironment::current() {
  return {platform::home_dir(), platform::current_user_name().value_or(std::string())};
}

void tag_invoke(json::value_from_tag, json::value& out, const ImportPreview& preview) {
  json::array candidates;
  for (const auto& c : preview.file.parsed.candidates)
    candidates.push_back(json::object{
        {"alias", c.alias},
        {"address", c.address},
        {"port", c.port},
        {"username", c.username},
        {"keyPath", json_or_null(c.key_path)},
        {"jump", json_or_null(c.jump)},
        {"note", c.note},
    });
  json::array warnings;
  for (const auto& w : preview.file.parsed.warnings) warnings.push_back(json::object{{"line", w.line}, {"message", w.message}});
  out = json::object{
      {"path", text::path_utf8(preview.file.path)},
      {"format", preview.file.parsed.format},
      {"candidates", std::move(candidates)},
      {"warnings", std::move(warnings)},
      {"duplicates", preview.duplicates},
  };
}

void tag_invoke(json::value_from_tag, json::value& out, const ImportCounts& counts) {
  out = json::object{{"imported", counts.imported}, {"skipped", counts.skipped}};
}

fs::path resolve_import_path(const std::optional<std::string>& path, const ExchangeEnvironment& env) {
  const std::string_view given = path ? text::trim(*path) : std::string_view();
  if (given.empty()) return env.home ? *env.home / ".ssh" / "config" : fs::path(".ssh") / "config";
  return expand_home(given, env);
}

Result<ImportFile> read_import_file(const std::optional<std::string>& path, const ExchangeEnvironment& env) {
  ImportFile file{resolve_import_path(path, env), {}};
  auto bytes = read_file(file.path);
  if (!bytes) return errors::parameter(fmt::format("无法读取 {}: {}", text::path_utf8(file.path), bytes.error()));
  std::string text = text::to_valid_utf8(*bytes);
  // Editors on Windows like to start UTF-8 files with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);

  if (looks_like_json(file.path, text)) {
    auto parsed = parse_host_json(text);
    if (!parsed) return errors::parameter(fmt::format("{}: JSON 解析失败: {}", text::path_utf8(file.path), parsed.error()));
    file.parsed = std::move(*parsed);
  } else {
    file.parsed = parse_ssh_config(text, SshConfigDefaults{env.default_user, env.home ? std::optional(text::path_utf8(*env.home)) : std::nullopt});
  }
  return file;
}

Result<ImportPreview> preview_import(Database& db, ImportFile file) {
  auto hosts = known_hosts(db);
  if (!hosts) return tl::unexpected(hosts.error());
  const SavedHostKeys saved(*hosts);
  ImportPreview preview{std::move(file), 0};
  for (const auto& c : preview.file.parsed.candidates)
    if (saved.contains(c)) ++preview.duplicates;
  return preview;
}

Result<ImportCounts> import_hosts(Database& db, const ImportFile& file) {
  // One transaction keeps a large import fast. On a failure what was written before it
  // is still committed, as if each host had been stored on its own.
  if (auto s = db.exec("BEGIN"); !s) return tl::unexpected(s.error());
  ImportCounts counts;
  const Status done = import_candidates(db, file.parsed, counts);
  if (auto s = db.exec("COMMIT"); !s) {
    (void)db.exec("ROLLBACK");
    return tl::unexpected(done ? s.error() : done.error());
  }
  if (!done) return tl::unexpected(done.error());
  return counts;
}

Result<ExportText> render_export(Database& db, std::string_view format) {
  auto hosts = search_hosts(db, {});
  if (!hosts) return tl::unexpected(hosts.error());
  std::unordered_map<std::int64_t, std::string> aliases;
  for (const auto& h : *hosts) aliases.emplace(h.id, h.alias);
  const bool ssh = equal_ignoring_ascii_case(format, "sshConfig") || equal_ignoring_ascii_case(format, "ssh");
  return ExportText{ssh ? ssh_config_text(*hosts, aliases) : json_text(*hosts, aliases),
                    static_cast<std::int64_t>(hosts->size())};
}

Result<fs::path> resolve_export_path(std::string_view path, const ExchangeEnvironment& env) {
  const auto given = text::trim(path);
  if (given.empty()) return errors::parameter("导出路径不能为空");
  return expand_home(given, env);
}

Status write_export_file(const fs::path& path, std::string_view text) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return errors::parameter(fmt::format("无法创建目录 {}: {}", text::path_utf8(folder), ec.message()));
  }
  const auto fail = [&](const std::string& reason) {
    return errors::parameter(fmt::format("无法写入 {}: {}", text::path_utf8(path), reason));
  };
  // Written beside the target and renamed over it, so a failed write never leaves a
  // half-written file in place of a good one.
  fs::path temp = path;
  temp += text::utf8_path(".tmp-" + crypto::hex(crypto::random_bytes(6)));
  {
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(text::errno_text(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      const int error = errno;
      fs::remove(temp, ec);
      return fail(text::errno_text(error));
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    const std::string reason = ec.message();
    fs::remove(temp, ec);
    return fail(reason);
  }
  return {};
}

}  // namespace vorpex::store
