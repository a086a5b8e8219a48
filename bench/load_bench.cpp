// Load benchmark: fifty terminals printing counter streams and ten transfers of 64 MiB
// (restarted as they complete) for two minutes, through the bridge as the page drives them,
// on a catalogue of 10 000 hosts. Prints the `list_hosts` round trip (call to whole reply
// received) during the load (goal p99 < 100 ms), the peak and settled resident size, and
// whether every stream and copy was right and every descriptor and thread was given back.
// Usage: load_bench [seconds]
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench_support.hpp"
#include "host_catalogue.hpp"
#include "integration/load_run.hpp"

namespace {

using namespace vorpex;
using bench::die;
using bench::must;
using bench::percentile;

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
  if (auto why = rig::unavailable()) die(*why);
  fmt::print("load average at start: {}\n", load_average());
  auto sshd = must(rig::Sshd::start({.name = "load-bench", .extra_config = {"MaxStartups 100"}}));
  const auto user = must(rig::test_user());
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("vorpex-load-bench-{}", ::getpid());
  const auto remote = user.home / "load-bench";
  std::filesystem::remove_all(remote);
  must(rig::make_user_directories(user, remote));
  std::filesystem::create_directories(dir / "local");
  {
    auto db = must(store::Database::open(dir / "vorpex.db"));
    must(store::open_and_migrate(db));
    bench::fill_catalogue(db);
  }

  const load::Options options{.duration = std::chrono::seconds(seconds)};
  load::Report report;
  load::Holdings before, after;
  double settled = 0;
  {
    load::App app(dir);
    load::LoadRun run(app, sshd, user, dir / "local", remote, options);
    run.warm_up();
    before = load::holdings();
    report = run.run();
    for (int i = 0; i < 300 && !(after = load::holdings()).within(before); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    settled = load::rss_mib();
  }
  fmt::print("{} terminals ({} counter lines, {} complete and in order), {} transfers of {} MiB ({} copies checked), {} s\n",
             options.sessions, report.counter_lines, report.streams_complete, options.transfers, options.file_bytes >> 20,
             report.copies_checked, seconds);
  fmt::print("list_hosts of {} hosts during the load, call to whole reply received: p50 {:.1f} ms, p99 {:.1f} ms over {} calls (goal p99 < 100 ms)\n",
             bench::kHosts, percentile(report.listing_ms, 0.5), percentile(report.listing_ms, 0.99),
             report.listing_ms.size());
  fmt::print("resident size: {:.1f} MiB when the load started, {:.1f} MiB at its peak, {:.1f} MiB settled after it\n",
             report.rss_start_mib, report.rss_peak_mib, settled);
  fmt::print("descriptors {} -> {}, threads {} -> {} once everything ended\n", before.descriptors.size(),
             after.descriptors.size(), before.threads.size(), after.threads.size());
  for (const auto& fault : report.faults) fmt::print("FAULT: {}\n", fault);
  fmt::print("load average at the end: {}\n", load_average());
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(remote);
  return report.faults.empty() && after.within(before) ? 0 : 1;
}
