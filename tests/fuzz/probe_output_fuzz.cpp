// Feeds arbitrary remote output to the probe parsers: nothing may crash, and whatever they
// accept must keep their promises (capped percentages, unique sorted mounts, trimmed names).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/strings.hpp"
#include "session/probe_parsers.hpp"

namespace {

using namespace vorpex::session;

// Accepted metrics must name a host or an OS, keep cpu_percent at most 100, hold an
// already-trimmed hostname, and serialise to JSON.
void check_metrics(std::string_view output) {
  auto metrics = parse_host_metrics(output);
  if (!metrics) return;
  if (metrics->hostname.empty() && metrics->os.empty()) std::abort();
  if (metrics->cpu_percent > 100) std::abort();
  if (metrics->hostname != vorpex::text::trim(metrics->hostname)) std::abort();
  (void)vorpex::json::serialize(vorpex::json::value_from(*metrics));
}

// An accepted report is never empty. Each mount has a name, a nonzero total and a percent of at
// most 100. Mounts are strictly ascending, which also rules out duplicates.
void check_disk_usage(std::string_view output) {
  auto mounts = parse_disk_usage(output);
  if (!mounts) return;
  if (mounts->empty()) std::abort();
  for (std::size_t i = 0; i < mounts->size(); ++i) {
    const auto& m = (*mounts)[i];
    if (m.percent > 100 || m.total_kb == 0 || m.mount.empty()) std::abort();
    if (i > 0 && !((*mounts)[i - 1].mount < m.mount)) std::abort();
  }
}

// An accepted user name is non-empty, trimmed and on one line.
void check_user(std::string_view output) {
  auto user = parse_current_user(output);
  if (!user) return;
  if (user->empty() || *user != vorpex::text::trim(*user) || user->find('\n') != std::string::npos) std::abort();
}

}  // namespace

// Each input goes to all three parsers independently.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  check_metrics(output);
  check_disk_usage(output);
  check_user(output);
  return 0;
}
