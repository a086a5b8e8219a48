// The host catalogue of the listing benchmarks: 10 000 hosts carrying three of ten tags
// each, written in one transaction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "store/database.hpp"
#include "store/groups.hpp"
#include "store/hosts.hpp"

namespace vorpex::bench {

inline constexpr int kHosts = 10000;
inline constexpr int kTags = 10;
inline constexpr int kTagsPerHost = 3;

// The value, or stop with the error's text; without the rig, which the store benchmark
// runs without.
template <class T>
T catalogue_must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Aliases cycle through three roles so that a text filter keeps about a third; every
// other host has been used, so the recent list has plenty to choose from.
inline void fill_catalogue(store::Database& db) {
  std::vector<std::int64_t> tags;
  for (int t = 0; t < kTags; ++t) tags.push_back(catalogue_must(store::upsert_tag(db, fmt::format("tag-{}", t), "#378ADD")).id);
  const char* roles[] = {"web", "db", "cache"};
  catalogue_must(db.transaction([&]() -> Status {
    auto link = catalogue_must(db.prepare("INSERT INTO host_tags (host_id, tag_id) VALUES (?1, ?2)"));
    for (int i = 0; i < kHosts; ++i) {
      store::HostRow row;
      row.alias = fmt::format("{}-{:05}", roles[i % 3], i);
      row.address = fmt::format("10.{}.{}.{}", i / 65536, i / 256 % 256, i % 256);
      row.username = i % 2 ? "deploy" : "root";
      row.auth_type = "agent";
      row.note = "benchmark host";
      row.sort_order = i % 100;
      row.created_at = 1700000000;
      const auto id = catalogue_must(store::insert_host(db, row));
      for (int k = 0; k < kTagsPerHost; ++k) {
        link.reset();
        catalogue_must(link.bind(1, id).bind(2, tags[(i + k * 3) % kTags]).run());
      }
    }
    auto used = catalogue_must(db.prepare("UPDATE hosts SET last_used_at = 1700000000 + id WHERE id % 2 = 0"));
    return used.run();
  }));
}

}  // namespace vorpex::bench
