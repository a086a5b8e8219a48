// The host probes: short commands run on a session's connection in exec channels of
// their own, next to the interactive shell and invisible to it, each within a time limit.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.hpp"
#include "session/probe_parsers.hpp"
#include "ssh/connection.hpp"

namespace vorpex::session {

// The remote commands, byte for byte what the interface's figures are defined by.
inline constexpr std::string_view kCurrentUserCommand =
    R"sh(whoami 2>/dev/null || id -un 2>/dev/null || printf '%s' "${USER:-${LOGNAME:-}}")sh";
inline constexpr std::string_view kDiskUsageCommand = "df -Pk 2>/dev/null";
// Samples /proc/stat twice, half a second apart, for the CPU figure; without /proc (a BSD
// host) it still names the host and system and reports zeros.
inline constexpr std::string_view kHostMetricsScript =
    R"sh(_h=$(uname -n 2>/dev/null)
_o=$(uname -srm 2>/dev/null)
_c=$(awk -F': ' '/^model name/{print $2; exit}' /proc/cpuinfo 2>/dev/null)
_n=$(nproc 2>/dev/null || grep -c '^processor' /proc/cpuinfo 2>/dev/null)
_u=$(cut -d. -f1 /proc/uptime 2>/dev/null)
_l=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)
set -- $(awk '/^cpu /{print $2+$3+$4+$5+$6+$7+$8+$9, $5+$6}' /proc/stat 2>/dev/null)
_t1=${1:-0}; _i1=${2:-0}
sleep 0.5
set -- $(awk '/^cpu /{print $2+$3+$4+$5+$6+$7+$8+$9, $5+$6}' /proc/stat 2>/dev/null)
_t2=${1:-0}; _i2=${2:-0}
_dt=$((_t2-_t1)); _di=$((_i2-_i1))
_cpu=0
[ "$_dt" -gt 0 ] && _cpu=$((100*(_dt-_di)/_dt))
_mt=$(awk '/^MemTotal:/{print $2}' /proc/meminfo 2>/dev/null)
_ma=$(awk '/^MemAvailable:/{print $2}' /proc/meminfo 2>/dev/null)
_mt=${_mt:-0}; _ma=${_ma:-0}
_mu=$((_mt-_ma)); [ "$_mu" -lt 0 ] && _mu=0
set -- $(df -Pk / 2>/dev/null | awk 'NR==2{print $2, $3}')
echo "hostname=$_h"
echo "os=$_o"
echo "cpumodel=$_c"
echo "cores=${_n:-0}"
echo "uptime=${_u:-0}"
echo "load=$_l"
echo "cpu=$_cpu"
echo "mem=$_mt $_mu"
echo "disk=${1:-0} ${2:-0}")sh";

// The user command does no work on the remote side; the other two read /proc or every
// mounted file system, and the script sleeps half a second of its limit.
inline constexpr std::chrono::seconds kCurrentUserLimit{5};
inline constexpr std::chrono::seconds kHostMetricsLimit{8};
inline constexpr std::chrono::seconds kDiskUsageLimit{8};

// A probe keeps at most this much standard output: a thousand df rows take a tenth of
// it, and a server that streams without end cannot grow our memory past it.
inline constexpr std::size_t kProbeOutputLimit = 1 << 20;

// Runs `command` in a new exec channel of `connection` and returns its standard output,
// invalid UTF-8 replaced, up to the first end of file, exit status or close; the exit
// status plays no part. The channel is closed when this returns or is cancelled.
// Failures (connection errors): "无法打开探测通道: {}", "无法执行探测命令: {}" with the
// engine's reason. Cancellation comes back as the cancelled error.
Task<std::string> run_probe(std::shared_ptr<ssh::Connection> connection, std::string command);

// run_probe bounded by `limit` over the whole run, channel opening included; past it the
// probe is cancelled (closing its channel) and fails with the connection error
// `timeout_message`.
Task<std::string> run_probe(std::shared_ptr<ssh::Connection> connection, std::string command,
                            std::chrono::steady_clock::duration limit, std::string timeout_message);

// The status bar's figures of the remote machine; timeout "采集主机指标超时".
Task<HostMetrics> host_metrics(std::shared_ptr<ssh::Connection> connection);
// Usage of every mounted file system; timeout "读取挂载信息超时".
Task<std::vector<MountUsage>> disk_usage(std::shared_ptr<ssh::Connection> connection);
// The name the session is logged in as; timeout "读取当前用户超时".
Task<std::string> current_user(std::shared_ptr<ssh::Connection> connection);

}  // namespace vorpex::session
