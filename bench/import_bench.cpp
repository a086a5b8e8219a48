// Store benchmark, import half: a 5 000-host OpenSSH configuration imported into an
// empty catalogue on disk (parse, de-duplicate, insert, bind jump hosts), then the
// preview and a second import of the same file, where every host is a duplicate.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/database.hpp"
#include "store/host_exchange.hpp"
#include "store/schema.hpp"

namespace {

namespace fs = std::filesystem;
using vorpex::store::Database;
using Clock = std::chrono::steady_clock;

// Hosts in the generated configuration; the preview check below expects exactly this many
// duplicates.
constexpr int kHosts = 5000;
// Each run imports into a database of its own, so five runs mean five files in the temporary
// directory.
constexpr int kRuns = 5;

// Shaped like a large real file: comments, wildcard defaults, a key per host and a
// jump host on every tenth one.
std::string make_config() {
  // The leading "Host *" block gives every host defaults that the import has to resolve.
  std::string text = "# generated\nHost *\n  ServerAliveInterval 30\n";
  for (int i = 0; i < kHosts; ++i) {
    // Fifty zone wildcards, one before every hundredth host (i = 0, 100, ..., 4900).
    if (i % 100 == 0) text += fmt::format("\nHost *.zone{}\n  User ops\n", i / 100);
    text += fmt::format("\nHost web-{}\n  HostName 10.{}.{}.{}\n  User deploy\n  Port {}\n  IdentityFile ~/.ssh/id_{}\n", i,
                        i / 65536, i / 256 % 256, i % 256, 22 + i % 3, i % 5);
    // Hosts 10, 20, ..., 4990 jump through the host ten before them, 499 jump bindings, each to a
    // host already defined.
    if (i % 10 == 0 && i > 0) text += fmt::format("  ProxyJump deploy@web-{}\n", i - 10);
  }
  return text;
}

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// With kRuns of 5 this is the third of the sorted times, the true middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class T>
T must(vorpex::Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "vorpex-import-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of the pattern in place, so the string becomes the directory's
  // name.
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path config = dir / "config";
  std::ofstream(config, std::ios::binary) << make_config();
  const vorpex::store::ExchangeEnvironment env{dir, "me"};

  std::vector<double> first, preview, again;
  vorpex::store::ImportCounts counts, repeat;
  for (int run = 0; run < kRuns; ++run) {
    const fs::path file = dir / fmt::format("run{}.db", run);
    // A new file per run keeps the first import's catalogue empty.
    Database db = must(Database::open(file));
    if (!vorpex::store::open_and_migrate(db)) return 1;

    auto start = Clock::now();
    // Parsing is inside the timed part, as an import reads the file each time.
    auto parsed = must(vorpex::store::read_import_file(config.string(), env));
    counts = must(vorpex::store::import_hosts(db, parsed));
    first.push_back(millis_since(start));

    start = Clock::now();
    // The file is read again, so the preview is timed with its own parse.
    auto shown = must(vorpex::store::preview_import(db, must(vorpex::store::read_import_file(config.string(), env))));
    preview.push_back(millis_since(start));
    // Every host was just imported, so anything other than all duplicates ends the program with
    // status 1.
    if (shown.duplicates != kHosts) return 1;

    start = Clock::now();
    repeat = must(vorpex::store::import_hosts(db, must(vorpex::store::read_import_file(config.string(), env))));
    again.push_back(millis_since(start));
  }
  // The counts printed are those of the last run.
  fmt::print("import {} hosts into an empty catalogue: {:.1f} ms (median of {}; imported {}, skipped {})\n", kHosts,
             median(first), kRuns, counts.imported, counts.skipped);
  fmt::print("preview of the same file over {} saved hosts: {:.1f} ms\n", kHosts, median(preview));
  fmt::print("import again, every host a duplicate: {:.1f} ms (imported {}, skipped {})\n", median(again),
             repeat.imported, repeat.skipped);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing after the figures are printed.
  fs::remove_all(dir, ec);
  return 0;
}
