// Boost.JSON under a short name. Objects keep insertion order, so results are built
// in the key order the interface expects.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include <boost/json.hpp>

namespace vorpex {
namespace json = boost::json;

// Serialises into a buffer that grows geometrically: large replies (ten thousand hosts)
// serialise several times faster than with json::serialize.
inline std::string to_json_text(const json::value& v) {
  json::serializer sr;
  sr.reset(&v);
  std::string out;
  std::size_t chunk = 4096;
  while (!sr.done()) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    out.resize(used + sr.read(out.data() + used, chunk).size());
    chunk = std::max(chunk, out.size());
  }
  return out;
}

inline json::value json_or_null(const std::optional<std::string>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}
inline json::value json_or_null(const std::optional<std::int64_t>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

}  // namespace vorpex
