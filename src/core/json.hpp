// Boost.JSON under a short name. Objects keep insertion order, so results are built
// in the key order the interface expects.
#pragma once

#include <optional>
#include <string>

#include <boost/json.hpp>

namespace vorpex {
namespace json = boost::json;

inline json::value json_or_null(const std::optional<std::string>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}
inline json::value json_or_null(const std::optional<std::int64_t>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

}  // namespace vorpex
