// Store benchmark, listing half: the host catalogue's queries at 10 000 hosts carrying
// three tags each, on a database file on disk, as the host library runs them. Prints
// the median of several runs per query; the host import has its own benchmark beside.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "store/database.hpp"
#include "store/groups.hpp"
#include "store/hosts.hpp"
#include "store/schema.hpp"
#include "host_catalogue.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorpex;
using store::Database;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 15;

template <class T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

struct Timing {
  double median_ms;
  double median_cpu_ms;
  std::size_t rows;
};

// This thread's CPU time: on a machine shared with other work it says what a query costs
// better than the clock on the wall.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Timing time_query(const std::function<std::size_t()>& query) {
  query();  // warm the page cache and the statement cache
  std::vector<double> runs, cpu;
  std::size_t rows = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    rows = query();
    cpu.push_back(thread_cpu_ms() - cpu_start);
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(runs);
  std::ranges::sort(cpu);
  return {runs[runs.size() / 2], cpu[cpu.size() / 2], rows};
}

void print(std::string_view name, Timing t) {
  fmt::print("{:<52} {:>8.2f} ms  {:>8.2f} ms CPU  ({} hosts)\n", name, t.median_ms, t.median_cpu_ms, t.rows);
}

void bench_listing(Database& db) {
  auto list = [&](std::string search) {
    return [&db, search] { return must(store::list_hosts(db, search)).size(); };
  };
  auto recent = [&](std::optional<std::int64_t> limit) {
    return [&db, limit] { return must(store::list_recent_hosts(db, limit)).size(); };
  };
  fmt::print("host catalogue: {} hosts, {} tags each; median of {} runs\n", vorpex::bench::kHosts, vorpex::bench::kTagsPerHost, kRuns);
  print("list_hosts, no filter", time_query(list("")));
  print("list_hosts, text filter \"web\"", time_query(list("web")));
  print("list_hosts, text filter matching nothing", time_query(list("no-such-host")));
  print("list_hosts, tag filter \"tag:tag-3\"", time_query(list("tag:tag-3")));
  print("list_recent_hosts, default limit", time_query(recent(std::nullopt)));
  print("list_recent_hosts, limit 30", time_query(recent(30)));
  // What the interface waits for: the listing plus its JSON text, as the command writes it
  // (straight from the records), and through documents for comparison.
  print("list_hosts, no filter, as JSON text (goal < 50 ms)", time_query([&db] {
          const auto hosts = must(store::list_hosts(db, ""));
          return store::hosts_json_text(hosts).empty() ? 0 : hosts.size();
        }));
  print("list_hosts, no filter, JSON text via documents", time_query([&db] {
          const auto hosts = must(store::list_hosts(db, ""));
          return json::serialize(json::value_from(hosts)).empty() ? 0 : hosts.size();
        }));
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "vorpex-store-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  {
    Database db = must(Database::open(dir / "vorpex.db"));
    must(store::open_and_migrate(db));
    vorpex::bench::fill_catalogue(db);
    bench_listing(db);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
