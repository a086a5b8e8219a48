// JSON text written straight from values, for results too large to build as a document
// first. The text is exactly what Boost.JSON's serializer writes for the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorpex::json_text {

// A JSON string with its quotes; the bytes are taken as UTF-8 and passed through.
void append_string(std::string& out, std::string_view s);

inline void append(std::string& out, std::string_view s) { append_string(out, s); }
inline void append(std::string& out, const std::string& s) { append_string(out, s); }
void append(std::string& out, std::int64_t n);
template <class T>
void append(std::string& out, const std::optional<T>& v) {
  if (v) append(out, *v);
  else out += "null";
}

// `"key":` after a comma unless it is the object's first key.
inline void append_key(std::string& out, std::string_view key, bool first) {
  if (!first) out += ',';
  append_string(out, key);
  out += ':';
}

}  // namespace vorpex::json_text
