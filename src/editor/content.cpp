// The content scan, the protected-path rule, language detection and baselines.
#include "editor/content.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/crypto.hpp"

namespace vorpex::editor {
namespace {

// `lf_bytes` always equals `crlf` plus `bare_lf`.
struct EolCounts {
  std::uint64_t lf_bytes = 0;  // every LF
  std::uint64_t crlf = 0;
  std::uint64_t bare_lf = 0;
};

// memchr jumps from one LF to the next. An LF at offset 0 has no byte before it and counts as
// bare. For example, "a\r\nb\n" gives lf_bytes 2, crlf 1 and bare_lf 1.
EolCounts count_line_breaks(ByteView bytes) {
  EolCounts counts;
  const auto* p = bytes.data();
  const auto* end = p + bytes.size();
  while ((p = static_cast<const std::uint8_t*>(std::memchr(p, '\n', end - p))) != nullptr) {
    ++counts.lf_bytes;
    if (p != bytes.data() && p[-1] == '\r') ++counts.crlf;
    else ++counts.bare_lf;
    ++p;
  }
  return counts;
}

// The length of the well-formed sequence starting at `p`, or 0.
std::size_t sequence_length(const std::uint8_t* p, const std::uint8_t* end) {
  // The lead byte fixes the length of the sequence. Bytes 0x80 to 0xC1 and 0xF5 to 0xFF are
  // rejected as leads, which covers stray continuation bytes, the overlong C0 and C1 leads, and
  // leads that would pass U+10FFFF.
  const std::uint8_t b = p[0];
  if (b < 0x80) return 1;
  std::size_t n = 0;
  // The allowed range of the second byte narrows for four leads. After E0 it must be A0 to BF (no
  // overlong 3-byte forms). After ED it must be 80 to 9F (no surrogates). After F0 it must be 90
  // to BF (no overlong 4-byte forms). After F4 it must be 80 to 8F (nothing past U+10FFFF).
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the buffer is invalid.
  if (static_cast<std::size_t>(end - p) < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  // Bytes after the second must each have the form 10xxxxxx.
  for (std::size_t i = 2; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// This is a linear search for an exact match. The caller has already lower-cased the extension.
std::string_view extension_language(std::string_view ext) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"c", "cpp"},         {"h", "cpp"},           {"cc", "cpp"},         {"hh", "cpp"},
      {"cpp", "cpp"},       {"hpp", "cpp"},         {"js", "javascript"},  {"ts", "javascript"},
      {"mjs", "javascript"}, {"cjs", "javascript"}, {"jsx", "javascript"}, {"tsx", "javascript"},
      {"vue", "javascript"}, {"py", "python"},      {"pyi", "python"},     {"rs", "rust"},
      {"go", "go"},         {"rb", "ruby"},         {"md", "markdown"},    {"mdx", "markdown"},
      {"sh", "shell"},      {"zsh", "shell"},       {"ksh", "shell"},      {"bash", "shell"},
      {"htm", "html"},      {"html", "html"},       {"xml", "html"},       {"svg", "html"},
      {"css", "css"},       {"scss", "css"},        {"less", "css"},       {"sql", "sql"},
      {"php", "php"},       {"yml", "yaml"},        {"yaml", "yaml"},      {"ini", "ini"},
      {"cnf", "ini"},       {"cfg", "properties"},  {"conf", "properties"}, {"config", "properties"},
      {"properties", "properties"}, {"json", "json"}, {"jsonc", "json"},  {"java", "java"},
      {"toml", "toml"},
  };
  for (const auto& [e, language] : kTable)
    if (e == ext) return language;
  return "plaintext";
}

// Only a whole file name matches here. An empty result sends the caller on to the suffix and
// extension rules.
std::string_view exact_name_language(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {".env", "properties"},      {"hosts", "properties"},     {"fstab", "properties"},
      {"my.cnf", "properties"},    {"sudoers", "properties"},   {"crontab", "properties"},
      {".gitignore", "properties"}, {".gitattributes", "properties"}, {".bashrc", "shell"},
      {".zshrc", "shell"},         {".profile", "shell"},       {".bash_profile", "shell"},
      {"makefile", "makefile"},    {"gnumakefile", "makefile"}, {"dockerfile", "dockerfile"},
      {"nginx.conf", "nginx"},     {"ssh_config", "ssh_config"}, {"sshd_config", "ssh_config"},
  };
  for (const auto& [n, language] : kTable)
    if (n == name) return language;
  return {};
}

}  // namespace

std::string_view eol_name(Eol eol) {
  switch (eol) {
    case Eol::lf: return "lf";
    case Eol::crlf: return "crlf";
    case Eol::none: break;
  }
  return "none";
}

bool is_valid_utf8(ByteView bytes) {
  const auto* p = bytes.data();
  const auto* end = p + bytes.size();
  while (p != end) {
    // Runs of ASCII are the common case of configuration files.
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const auto n = sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

ContentScan scan_content(ByteView bytes) {
  ContentScan scan;
  const auto counts = count_line_breaks(bytes);
  // The line count is the LF count plus one: "" gives 1, and "a\n" gives 2.
  scan.lines = counts.lf_bytes + 1;
  // Some examples: 3 CRLF and 3 bare LF give crlf (a tie), 1 CRLF and 2 bare LF give lf, and only
  // CRLF gives crlf.
  if (counts.crlf == 0 && counts.bare_lf == 0) scan.eol = Eol::none;
  else if (counts.bare_lf == 0 || counts.crlf >= counts.bare_lf) scan.eol = Eol::crlf;
  else scan.eol = Eol::lf;
  scan.mixed_eol = counts.crlf > 0 && counts.bare_lf > 0;
  scan.bom = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
  // Only the first min(size, 8192) bytes are searched, so a zero byte later in the file does not
  // mark it binary.
  const auto probe = bytes.first(std::min(bytes.size(), kBinaryProbeBytes));
  scan.binary = std::find(probe.begin(), probe.end(), 0) != probe.end();
  // UTF-8 validity, unlike the binary probe, covers the whole buffer.
  scan.valid_utf8 = is_valid_utf8(bytes);
  return scan;
}

// Some examples: "//proc/1/mem" gives "proc" and is protected; "/procfs/x" is not protected; ""
// and "/" are not protected. When no slash follows, the substr count overshoots and is clamped to
// the rest of the string, so "/dev" yields "dev".
bool is_protected_path(std::string_view path) {
  const auto start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return false;
  const auto first = path.substr(start, path.find('/', start) - start);
  return first == "proc" || first == "sys" || first == "dev";
}

// Only ASCII letters are lower-cased. The order of checks is: exact base name, systemd unit
// suffixes, .list and .repo, then the text after the last dot. For example, "/etc/NGINX.CONF"
// gives nginx, "app.conf" gives properties, and "a.tar.gz" gives plaintext.
std::string detect_language(std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  const auto slash = lower.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(lower)
                                                           : std::string_view(lower).substr(slash + 1);
  if (auto exact = exact_name_language(name); !exact.empty()) return std::string(exact);
  for (const auto* unit : {".service", ".timer", ".socket", ".mount", ".target"})
    if (ends_with(name, unit)) return "ini";
  if (ends_with(name, ".list") || ends_with(name, ".repo")) return "properties";
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "plaintext";
  const auto ext = name.substr(dot + 1);
  // An empty extension ("file.") or one longer than ten characters gives plaintext without a table
  // lookup.
  if (ext.empty() || ext.size() > 10) return "plaintext";
  return std::string(extension_language(ext));
}

std::string sha256_hex(ByteView bytes) { return crypto::hex(crypto::sha256(bytes)); }

// A missing size or modification time becomes 0. The time is cast to a signed 64-bit value.
Baseline make_baseline(const sftp::Attributes& attrs, std::string sha256) {
  return Baseline{attrs.size.value_or(0), static_cast<std::int64_t>(attrs.modified().value_or(0)),
                  std::move(sha256)};
}

}  // namespace vorpex::editor
