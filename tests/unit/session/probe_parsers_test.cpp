// The probes' output parsers over output shaped like real hosts print it: Linux and BSD
// metrics, df tables with bind mounts, spaces and dashes, and output that is not there.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "session/probe_parsers.hpp"

namespace vorpex::session {
namespace {

// Key=value lines as the metrics probe prints them. The JSON test below reuses this text.
constexpr std::string_view kLinuxMetrics =
    "hostname=web-01\n"
    "os=Linux 6.1.0-18-amd64 x86_64\n"
    "cpumodel=Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n"
    "cores=8\n"
    "uptime=1234567\n"
    "load=0.52 0.48 0.41\n"
    "cpu=13\n"
    "mem=16303412 5210044\n"
    "disk=102687672 48211092\n";

// HostMetrics fields in initializer order: hostname, os, cpu model, cores, cpu percent, load,
// memory total and used, disk total and used, uptime.
TEST(HostMetricsParser, OutputVariants) {
  struct Case {
    const char* name;
    std::string_view output;
    HostMetrics expected;
  };
  // Traced rules: cpu=250 is capped at 100, and values are trimmed with CR dropped. Numbers split
  // on blanks and tabs, and only the leading number counts ("77 extra" gives 77). The first line
  // of a key wins, and a key must start the line with '=' right after it. Overflowing, negative or
  // fractional numbers become 0, each position independently ("disk=x 5" gives 0 and 5).
  const Case cases[] = {
      {"a Linux host", kLinuxMetrics,
       {"web-01", "Linux 6.1.0-18-amd64 x86_64", "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", 8, 13,
        "0.52 0.48 0.41", 16303412, 5210044, 102687672, 48211092, 1234567}},
      // No /proc: the script's fallbacks print empty values and zeros.
      {"a BSD host",
       "hostname=bsd\nos=FreeBSD 14.0-RELEASE amd64\ncpumodel=\ncores=4\nuptime=0\nload=\ncpu=0\nmem=0 0\n"
       "disk=20307196 4001234\n",
       {"bsd", "FreeBSD 14.0-RELEASE amd64", "", 4, 0, "", 0, 0, 20307196, 4001234, 0}},
      {"CRLF line ends, padding, a plus sign and a CPU figure past 100",
       "hostname=  h1 \r\nos=Linux\r\ncores=+2\r\ncpu=250\r\nmem= 100\t40 \r\nuptime=77 extra\r\n",
       {"h1", "Linux", "", 2, 100, "", 100, 40, 0, 0, 77}},
      {"the first line of a key wins; keys need their '=' and must start the line",
       "os=first\nos=second\nhostname\nhostname =x\n cores=9\ncpumodel=ARM=v8\ncoresx=5\n",
       {"", "first", "ARM=v8", 0, 0, "", 0, 0, 0, 0, 0}},
      {"fields that are negative, too large, fractional or missing give 0",
       "hostname=h\ncores=-1\nuptime=18446744073709551616\ncpu=12.5\nmem=2048\ndisk=x 5\n",
       {"h", "", "", 0, 0, "", 2048, 0, 0, 5, 0}},
      {"the largest figure still parses", "os=o\nuptime=18446744073709551615\n",
       {"", "o", "", 0, 0, "", 0, 0, 0, 0, 18446744073709551615u}},
      {"a shell's noise around the lines", "Last login: today\nos=Linux\nmotd line\n",
       {"", "Linux", "", 0, 0, "", 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_host_metrics(c.output);
    ASSERT_TRUE(parsed) << parsed.error().display();
    EXPECT_EQ(*parsed, c.expected);
  }
}

// The parse fails only when both hostname and os are blank. Cores and memory figures alone do not
// make a result, and an os of spaces counts as blank.
TEST(HostMetricsParser, NoHostNameAndNoSystemIsNoMetrics) {
  for (std::string_view output : {"", "\n\n", "This service allows sftp connections only.\n",
                                  "hostname=\nos=  \ncores=4\nmem=1 1\n"}) {
    auto parsed = parse_host_metrics(output);
    ASSERT_FALSE(parsed) << testing::PrintToString(output);
    EXPECT_EQ(parsed.error().display(), "连接错误: 远端未返回主机指标（可能不支持 exec 通道）");
  }
}

// The serialized text is compared whole, so the camelCase key names and their order are both part
// of the contract.
TEST(HostMetricsParser, JsonKeysInTheInterfacesOrder) {
  const auto value = json::value_from(*parse_host_metrics(kLinuxMetrics));
  EXPECT_EQ(json::serialize(value),
            R"({"hostname":"web-01","os":"Linux 6.1.0-18-amd64 x86_64",)"
            R"("cpuModel":"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz","cores":8,"cpuPercent":13,)"
            R"("load":"0.52 0.48 0.41","memTotalKb":16303412,"memUsedKb":5210044,)"
            R"("diskTotalKb":102687672,"diskUsedKb":48211092,"uptimeSecs":1234567})");
}

// metrics_number splits the value on runs of spaces and tabs and picks by index. A missing index
// or key gives 0, and metrics_value gives the whole value or "".
TEST(MetricsLookup, NumbersByPosition) {
  constexpr std::string_view out = "mem=16 \t 9\nload=1 2 3\n";
  EXPECT_EQ(metrics_number(out, "mem", 0), 16u);
  EXPECT_EQ(metrics_number(out, "mem", 1), 9u);
  EXPECT_EQ(metrics_number(out, "mem", 2), 0u);
  EXPECT_EQ(metrics_number(out, "load", 2), 3u);
  EXPECT_EQ(metrics_number(out, "absent", 0), 0u);
  EXPECT_EQ(metrics_value(out, "load"), "1 2 3");
  EXPECT_EQ(metrics_value(out, "absent"), "");
}

constexpr std::string_view kDfHeader = "Filesystem     1024-blocks      Used Available Capacity Mounted on\n";

TEST(DiskUsageParser, Tables) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<MountUsage> expected;
  };
  // Traced rules: rows are sorted by mount point, a repeated mount keeps its first row, and the
  // mount point is the rest of the line with blank runs collapsed. A "-" or garbage capacity is
  // worked out as used*100/total rounded: 100/800 gives 12.5, so 13, and 2/3 gives 67. Results,
  // given or computed, are capped at 100. Rows with a zero or non-numeric total, fewer than six
  // fields or a negative figure are dropped, and the header yields no row.
  const Case cases[] = {
      {"a plain host, sorted by mount point",
       std::string(kDfHeader) +
           "/dev/sda1        102687672  48211092  49217700      50% /\n"
           "tmpfs              1630340      1480   1628860       1% /run\n"
           "/dev/sda2         51343840   2614408  46091608       6% /home\n",
       {{"/", 102687672, 48211092, 50}, {"/home", 51343840, 2614408, 6}, {"/run", 1630340, 1480, 1}}},
      {"a bind mount listed twice keeps its first line",
       std::string(kDfHeader) +
           "/dev/sdb1  1000  500  500  50% /srv/data\n"
           "/dev/sdb1  1000  900  100  90% /srv/data\n",
       {{"/srv/data", 1000, 500, 50}}},
      {"mount points with spaces keep them, runs of blanks become one",
       std::string(kDfHeader) +
           "/dev/sdc1  2000  1000  1000  50% /mnt/my disk\n"
           "/dev/sdd1  2000  1000  1000  50% /media/a\t  b   c\n",
       {{"/media/a b c", 2000, 1000, 50}, {"/mnt/my disk", 2000, 1000, 50}}},
      {"a capacity of '-' or garbage is worked out from used and total, rounded",
       "fuse 800 100 700 - /a\nfuse 3 2 1 n/a /b\nfuse 200 1 199 -% /c\nfuse 8 1 7 x% /d\n",
       {{"/a", 800, 100, 13}, {"/b", 3, 2, 67}, {"/c", 200, 1, 1}, {"/d", 8, 1, 13}}},
      {"capacities past 100, with several % signs, or worked out past 100 are capped",
       "fs 100 150 0 150% /x\nfs 100 50 50 45%% /y\nfs 10 30 0 - /z\n",
       {{"/x", 100, 150, 100}, {"/y", 100, 50, 45}, {"/z", 10, 30, 100}}},
      {"zero-sized, short, unparsable and negative rows are skipped",
       std::string(kDfHeader) +
           "proc 0 0 0 - /proc\n"
           "short 1 2 3 4%\n"
           "map auto_home 0 0 0 100% /System/Volumes/Data/home\n"
           "neg -5 1 1 1% /neg\n"
           "\n"
           "/dev/root 10 +5 5 50% /\r\n",
       {{"/", 10, 5, 50}}},
      {"sorting is byte-wise", "a 1 0 1 0% /b\na 1 0 1 0% /B\na 1 0 1 0% /a\n",
       {{"/B", 1, 0, 0}, {"/a", 1, 0, 0}, {"/b", 1, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_disk_usage(c.output);
    ASSERT_TRUE(parsed) << parsed.error().display();
    EXPECT_EQ(*parsed, c.expected);
  }
}

// An error also results when the only lines are a header, zero-sized rows or a shell complaint.
TEST(DiskUsageParser, NoUsableRowIsAnError) {
  for (std::string_view output : {std::string_view{}, kDfHeader, std::string_view{"proc 0 0 0 - /proc\n"},
                                  std::string_view{"df: command not found\n"}}) {
    auto parsed = parse_disk_usage(output);
    ASSERT_FALSE(parsed) << testing::PrintToString(output);
    EXPECT_EQ(parsed.error().display(), "连接错误: 远端未返回挂载信息");
  }
}

TEST(DiskUsageParser, JsonShape) {
  const auto value = json::value_from(*parse_disk_usage("/dev/x 10 4 6 40% /mnt/my disk\n"));
  EXPECT_EQ(json::serialize(value), R"([{"mount":"/mnt/my disk","totalKb":10,"usedKb":4,"percent":40}])");
}

// Only the first line counts, trimmed. A blank first line fails even when a later line holds a
// name.
TEST(CurrentUserParser, FirstLineTrimmed) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"alice\n", "alice"},       {"  bob \r\n", "bob"},   {"carol", "carol"},
      {"dave\nsecond\n", "dave"}, {"", std::nullopt},      {"\n", std::nullopt},
      {" \t\r\n", std::nullopt},  {"\nlate\n", std::nullopt},
  };
  for (const auto& [output, expected] : cases) {
    auto parsed = parse_current_user(output);
    if (expected) {
      EXPECT_EQ(parsed, *expected);
    } else {
      ASSERT_FALSE(parsed) << testing::PrintToString(output);
      EXPECT_EQ(parsed.error().display(), "连接错误: 远端未返回当前用户");
    }
  }
}

}  // namespace
}  // namespace vorpex::session
