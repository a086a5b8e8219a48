// Typed reading of a command's JSON arguments. A failure is a short reason ("expected
// integer"); the dispatcher wraps it into the bridge's own error text naming the command
// and the argument. Records of other layers get a `Decode` specialisation next to them.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "core/json.hpp"

namespace vorpex::bridge {

using DecodeResult = tl::expected<void, std::string>;

template <class T>
struct Decode;  // static tl::expected<T, std::string> from(const json::value&);

template <>
struct Decode<std::int64_t> {
  static tl::expected<std::int64_t, std::string> from(const json::value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(v.get_uint64());
    return tl::unexpected(std::string("expected integer"));
  }
};

// Ports and terminal sizes: unsigned 16- and 32-bit integers, the width named on refusal.
template <class T>
  requires(std::is_unsigned_v<T> && (sizeof(T) == 2 || sizeof(T) == 4))
struct Decode<T> {
  static tl::expected<T, std::string> from(const json::value& v) {
    auto n = Decode<std::int64_t>::from(v);
    if (!n || *n < 0 || static_cast<std::uint64_t>(*n) > std::numeric_limits<T>::max())
      return tl::unexpected(std::string(sizeof(T) == 2 ? "expected unsigned 16-bit integer"
                                                       : "expected unsigned 32-bit integer"));
    return static_cast<T>(*n);
  }
};

template <>
struct Decode<bool> {
  static tl::expected<bool, std::string> from(const json::value& v) {
    if (v.is_bool()) return v.get_bool();
    return tl::unexpected(std::string("expected boolean"));
  }
};

template <>
struct Decode<std::string> {
  static tl::expected<std::string, std::string> from(const json::value& v) {
    if (v.is_string()) return std::string(v.get_string());
    return tl::unexpected(std::string("expected string"));
  }
};

template <>
struct Decode<json::value> {
  static tl::expected<json::value, std::string> from(const json::value& v) { return v; }
};

template <>
struct Decode<json::object> {
  static tl::expected<json::object, std::string> from(const json::value& v) {
    if (v.is_object()) return v.get_object();
    return tl::unexpected(std::string("expected object"));
  }
};

// Bytes travel as arrays of integers 0..255.
template <>
struct Decode<std::vector<std::uint8_t>> {
  static tl::expected<std::vector<std::uint8_t>, std::string> from(const json::value& v) {
    if (!v.is_array()) return tl::unexpected(std::string("expected array of bytes"));
    std::vector<std::uint8_t> out;
    out.reserve(v.get_array().size());
    for (const auto& e : v.get_array()) {
      auto n = Decode<std::int64_t>::from(e);
      if (!n || *n < 0 || *n > 255) return tl::unexpected(std::string("expected array of bytes"));
      out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
  }
};

template <class T>
struct Decode<std::vector<T>> {
  static tl::expected<std::vector<T>, std::string> from(const json::value& v) {
    if (!v.is_array()) return tl::unexpected(std::string("expected array"));
    std::vector<T> out;
    out.reserve(v.get_array().size());
    for (const auto& e : v.get_array()) {
      auto item = Decode<T>::from(e);
      if (!item) return tl::unexpected("array item: " + item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// Absent and null both read as "not given".
template <class T>
struct Decode<std::optional<T>> {
  static tl::expected<std::optional<T>, std::string> from(const json::value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Decode<T>::from(v);
    if (!inner) return tl::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Reads argument `name` of `args`; a missing key is allowed only for optional types.
template <class T>
tl::expected<T, std::string> read_arg(const json::object& args, std::string_view name) {
  const auto* v = args.if_contains(name);
  if (v == nullptr) {
    if constexpr (kIsOptional<T>) return T{};
    else return tl::unexpected(std::string("missing required key"));
  }
  return Decode<T>::from(*v);
}

// Reads key `name` of a record into `out`. Absent keys leave the default when
// `required` is false; a wrong JSON type names the key and what was expected.
template <class T>
DecodeResult field(const json::object& o, std::string_view name, T& out, bool required = false) {
  const auto* v = o.if_contains(name);
  if (v == nullptr) {
    if (required) return tl::unexpected(fmt::format("missing key `{}`", name));
    return {};
  }
  auto decoded = Decode<T>::from(*v);
  if (!decoded) return tl::unexpected(fmt::format("key `{}`: {}", name, decoded.error()));
  out = std::move(*decoded);
  return {};
}

template <class... R>
DecodeResult first_failure(R&&... results) {
  DecodeResult failure;
  auto keep_first = [&](DecodeResult&& r) {
    if (failure && !r) failure = std::move(r);
  };
  (keep_first(std::move(results)), ...);
  return failure;
}

}  // namespace vorpex::bridge
