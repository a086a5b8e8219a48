// Store benchmark, listing half: the host catalogue's queries at 10 000 hosts carrying
// three tags each, on a database file on disk, as the host library runs them. Prints
// the median of several runs per query; the host import has its own benchmark beside.
#include <stdlib.h>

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

namespace {

namespace fs = std::filesystem;
using namespace vorpex;
using store::Database;
using Clock = std::chrono::steady_clock;

constexpr int kHosts = 10000;
constexpr int kTags = 10;
constexpr int kTagsPerHost = 3;
constexpr int kRuns = 15;

template <class T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Aliases cycle through three roles so that a text filter keeps about a third; every
// other host has been used, so the recent list has plenty to choose from.
void fill(Database& db) {
  std::vector<std::int64_t> tags;
  for (int t = 0; t < kTags; ++t) tags.push_back(must(store::upsert_tag(db, fmt::format("tag-{}", t), "#378ADD")).id);
  const char* roles[] = {"web", "db", "cache"};
  must(db.transaction([&]() -> Status {
    auto link = must(db.prepare("INSERT INTO host_tags (host_id, tag_id) VALUES (?1, ?2)"));
    for (int i = 0; i < kHosts; ++i) {
      store::HostRow row;
      row.alias = fmt::format("{}-{:05}", roles[i % 3], i);
      row.address = fmt::format("10.{}.{}.{}", i / 65536, i / 256 % 256, i % 256);
      row.username = i % 2 ? "deploy" : "root";
      row.auth_type = "agent";
      row.note = "benchmark host";
      row.sort_order = i % 100;
      row.created_at = 1700000000;
      const auto id = must(store::insert_host(db, row));
      for (int k = 0; k < kTagsPerHost; ++k) {
        link.reset();
        must(link.bind(1, id).bind(2, tags[(i + k * 3) % kTags]).run());
      }
    }
    auto used = must(db.prepare("UPDATE hosts SET last_used_at = 1700000000 + id WHERE id % 2 = 0"));
    return used.run();
  }));
}

struct Timing {
  double median_ms;
  std::size_t rows;
};

Timing time_query(const std::function<std::size_t()>& query) {
  query();  // warm the page cache and the statement cache
  std::vector<double> runs;
  std::size_t rows = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    rows = query();
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(runs);
  return {runs[runs.size() / 2], rows};
}

void print(std::string_view name, Timing t) {
  fmt::print("{:<44} {:>8.2f} ms  ({} hosts)\n", name, t.median_ms, t.rows);
}

void bench_listing(Database& db) {
  auto list = [&](std::string search) {
    return [&db, search] { return must(store::list_hosts(db, search)).size(); };
  };
  auto recent = [&](std::optional<std::int64_t> limit) {
    return [&db, limit] { return must(store::list_recent_hosts(db, limit)).size(); };
  };
  fmt::print("host catalogue: {} hosts, {} tags each; median of {} runs\n", kHosts, kTagsPerHost, kRuns);
  print("list_hosts, no filter", time_query(list("")));
  print("list_hosts, text filter \"web\"", time_query(list("web")));
  print("list_hosts, text filter matching nothing", time_query(list("no-such-host")));
  print("list_hosts, tag filter \"tag:tag-3\"", time_query(list("tag:tag-3")));
  print("list_recent_hosts, default limit", time_query(recent(std::nullopt)));
  print("list_recent_hosts, limit 30", time_query(recent(30)));
  // What the interface waits for: the listing plus its JSON text.
  print("list_hosts, no filter, as JSON text", time_query([&db] {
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
    fill(db);
    bench_listing(db);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
