// Reading what the host probes print: the metrics script's key=value lines, `df -Pk`
// tables and the current user's name. Pure functions over text from the remote host,
// which may be anything; they never fail on malformed lines, they skip or zero them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vorpex::session {

struct HostMetrics {
  std::string hostname;
  std::string os;
  std::string cpu_model;
  std::uint64_t cores = 0;
  std::uint64_t cpu_percent = 0;  // at most 100
  std::string load;               // the three load averages, space-separated
  std::uint64_t mem_total_kb = 0;
  std::uint64_t mem_used_kb = 0;
  std::uint64_t disk_total_kb = 0;
  std::uint64_t disk_used_kb = 0;
  std::uint64_t uptime_secs = 0;

  friend bool operator==(const HostMetrics&, const HostMetrics&) = default;
};

struct MountUsage {
  std::string mount;
  std::uint64_t total_kb = 0;
  std::uint64_t used_kb = 0;
  std::uint32_t percent = 0;  // 0 to 100

  friend bool operator==(const MountUsage&, const MountUsage&) = default;
};

// The rest of the first line that starts with "<key>=", trimmed; empty when no line does.
std::string_view metrics_value(std::string_view output, std::string_view key);

// The index-th white-space separated part of the key's value as an unsigned decimal
// number (a leading "+" allowed); 0 when the part is missing or not such a number.
std::uint64_t metrics_number(std::string_view output, std::string_view key, std::size_t index);

// The metrics script's output as figures. A host that named neither itself nor its
// system gave no metrics at all (typically a server that runs no exec commands): that is
// the connection error "远端未返回主机指标（可能不支持 exec 通道）".
Result<HostMetrics> parse_host_metrics(std::string_view output);

// The mounts of `df -Pk` output, one per mount point (the first line wins), sorted by
// mount point byte-wise. Lines that are not usage rows (the header, zero-sized or garbled
// rows) are skipped; when none is left: connection error "远端未返回挂载信息".
Result<std::vector<MountUsage>> parse_disk_usage(std::string_view output);

// The first line of the user command's output, trimmed; empty is the connection error
// "远端未返回当前用户".
Result<std::string> parse_current_user(std::string_view output);

// The interface's JSON shapes, keys in the order it expects.
void tag_invoke(const json::value_from_tag&, json::value& out, const HostMetrics& m);
void tag_invoke(const json::value_from_tag&, json::value& out, const MountUsage& m);

}  // namespace vorpex::session
