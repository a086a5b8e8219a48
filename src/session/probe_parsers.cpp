// Parsing the probes' output. Everything here reads text a remote host printed, so no
// input makes it fail other than by the documented "nothing usable" errors.
#include "session/probe_parsers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "core/strings.hpp"

namespace vorpex::session {
namespace {

// The six whitespace characters of the C locale.
constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

// "  a b\t c" gives ["a","b","c"]; empty or all-white text gives no parts.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t at = s.find_first_not_of(kWhiteSpace); at != std::string_view::npos;
       at = s.find_first_not_of(kWhiteSpace, at)) {
    // The last token has no whitespace after it: find_first_of returns npos and the min turns that
    // into the end of the text.
    const std::size_t end = std::min(s.find_first_of(kWhiteSpace, at), s.size());
    parts.push_back(s.substr(at, end - at));
    at = end;
  }
  return parts;
}

// Calls `fn` with each line of `s`, without its line feed.
template <class Fn>
void for_each_line(std::string_view s, Fn fn) {
  while (!s.empty()) {
    const std::size_t end = s.find('\n');
    // Stops when fn returns true or after a last line without a line feed; a trailing "\n" yields
    // no extra empty line, and a "\r" stays in the line.
    if (fn(s.substr(0, end)) || end == std::string_view::npos) return;
    s.remove_prefix(end + 1);
  }
}

// An unsigned decimal number filling all of `s`, with an optional leading "+".
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // "+42" gives 42; "", "+", "-1", "42x" and values too large for T give nothing.
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// df's capacity column ("42%"); a dash or anything else unreadable is worked out from the
// used and total amounts instead.
std::uint32_t usage_percent(std::string_view capacity, std::uint64_t used, std::uint64_t total) {
  while (capacity.ends_with('%')) capacity.remove_suffix(1);
  // "42%" gives 42 and a stated figure above 100 becomes 100.
  if (auto stated = parse_unsigned<std::uint32_t>(capacity)) return std::min<std::uint32_t>(*stated, 100);
  // A dash falls through to here: used 300 of total 1000 gives 30. The caller has already skipped
  // rows whose total is zero.
  const double share = static_cast<double>(used) / static_cast<double>(total) * 100.0;
  return static_cast<std::uint32_t>(std::llround(std::min(share, 100.0)));
}

}  // namespace

std::string_view metrics_value(std::string_view output, std::string_view key) {
  std::string_view value;
  for_each_line(output, [&](std::string_view line) {
    // Needs "=" right after the key, so looking up "cpu" skips a "cpumodel=..." line; "key=" alone
    // matches with an empty value. The first matching line wins.
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') return false;
    value = text::trim(line.substr(key.size() + 1));
    return true;
  });
  return value;
}

std::uint64_t metrics_number(std::string_view output, std::string_view key, std::size_t index) {
  // "mem=8000 3000" gives 8000 for index 0 and 3000 for index 1; a missing key, missing field or
  // unparsable field gives 0.
  const auto parts = split_white_space(metrics_value(output, key));
  if (index >= parts.size()) return 0;
  return parse_unsigned<std::uint64_t>(parts[index]).value_or(0);
}

Result<HostMetrics> parse_host_metrics(std::string_view output) {
  HostMetrics m;
  m.hostname = metrics_value(output, "hostname");
  m.os = metrics_value(output, "os");
  // Only when both identifying lines are missing is the output treated as no answer; any other
  // missing value just stays 0 or empty.
  if (m.hostname.empty() && m.os.empty()) {
    return errors::connection("远端未返回主机指标（可能不支持 exec 通道）");
  }
  m.cpu_model = metrics_value(output, "cpumodel");
  m.cores = metrics_number(output, "cores", 0);
  m.cpu_percent = std::min<std::uint64_t>(metrics_number(output, "cpu", 0), 100);
  m.load = metrics_value(output, "load");
  m.mem_total_kb = metrics_number(output, "mem", 0);
  m.mem_used_kb = metrics_number(output, "mem", 1);
  m.disk_total_kb = metrics_number(output, "disk", 0);
  m.disk_used_kb = metrics_number(output, "disk", 1);
  m.uptime_secs = metrics_number(output, "uptime", 0);
  return m;
}

Result<std::vector<MountUsage>> parse_disk_usage(std::string_view output) {
  std::vector<MountUsage> mounts;
  std::set<std::string, std::less<>> seen;
  for_each_line(output, [&](std::string_view line) {
    const auto fields = split_white_space(line);
    // Rows too short or with non-numeric size columns are skipped, e.g. df's header, whose second
    // field is "1K-blocks".
    if (fields.size() < 6) return false;
    const auto total = parse_unsigned<std::uint64_t>(fields[1]);
    const auto used = parse_unsigned<std::uint64_t>(fields[2]);
    if (!total || !used || *total == 0) return false;
    // A mount point with spaces was split above; its parts are joined back together.
    std::string mount(fields[5]);
    // "/mnt/my disk" comes back with single spaces: runs of spaces in a mount point collapse to
    // one.
    for (std::size_t i = 6; i < fields.size(); ++i) (mount += ' ') += fields[i];
    // For a mount point listed twice, the first row wins.
    if (!seen.insert(mount).second) return false;
    mounts.push_back({std::move(mount), *total, *used, usage_percent(fields[4], *used, *total)});
    // Always false, so every line is read.
    return false;
  });
  if (mounts.empty()) return errors::connection("远端未返回挂载信息");
  // Sorted by mount point, ascending.
  std::ranges::sort(mounts, {}, &MountUsage::mount);
  return mounts;
}

Result<std::string> parse_current_user(std::string_view output) {
  // Only the first line counts, trimmed; empty output or a blank first line is an error.
  const auto user = text::trim(output.substr(0, output.find('\n')));
  if (user.empty()) return errors::connection("远端未返回当前用户");
  return std::string(user);
}

void tag_invoke(const json::value_from_tag&, json::value& out, const HostMetrics& m) {
  out = json::object{
      {"hostname", m.hostname},
      {"os", m.os},
      {"cpuModel", m.cpu_model},
      {"cores", m.cores},
      {"cpuPercent", m.cpu_percent},
      {"load", m.load},
      {"memTotalKb", m.mem_total_kb},
      {"memUsedKb", m.mem_used_kb},
      {"diskTotalKb", m.disk_total_kb},
      {"diskUsedKb", m.disk_used_kb},
      {"uptimeSecs", m.uptime_secs},
  };
}

void tag_invoke(const json::value_from_tag&, json::value& out, const MountUsage& m) {
  out = json::object{
      {"mount", m.mount},
      {"totalKb", m.total_kb},
      {"usedKb", m.used_kb},
      {"percent", m.percent},
  };
}

}  // namespace vorpex::session
