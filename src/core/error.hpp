// The error value of every operation that can fail, and the Result types built on it.
// A command body's AppError becomes its display text only at the moment of replying.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vorpex {

struct AppError {
  enum class Kind {
    database,
    crypto,
    connection,
    authentication,
    host_key,
    transfer,
    parameter,
    not_found,
    cancelled,
    internal,
  };

  Kind kind;
  std::string detail;  // empty for `cancelled`

  // The text the interface shows: the kind's Chinese prefix followed by the detail.
  std::string display() const;

  friend bool operator==(const AppError&, const AppError&) = default;
};

template <class T>
using Result = tl::expected<T, AppError>;
using Status = Result<void>;

// Builders for the failing side of a Result: `return errors::not_found(fmt::format(...));`
namespace errors {
inline tl::unexpected<AppError> make(AppError::Kind kind, std::string detail) {
  return tl::unexpected(AppError{kind, std::move(detail)});
}
inline auto database(std::string d) { return make(AppError::Kind::database, std::move(d)); }
inline auto crypto(std::string d) { return make(AppError::Kind::crypto, std::move(d)); }
inline auto connection(std::string d) { return make(AppError::Kind::connection, std::move(d)); }
inline auto authentication(std::string d) { return make(AppError::Kind::authentication, std::move(d)); }
inline auto host_key(std::string d) { return make(AppError::Kind::host_key, std::move(d)); }
inline auto transfer(std::string d) { return make(AppError::Kind::transfer, std::move(d)); }
inline auto parameter(std::string d) { return make(AppError::Kind::parameter, std::move(d)); }
inline auto not_found(std::string d) { return make(AppError::Kind::not_found, std::move(d)); }
inline auto cancelled() { return make(AppError::Kind::cancelled, {}); }
inline auto internal(std::string d) { return make(AppError::Kind::internal, std::move(d)); }
}  // namespace errors

}  // namespace vorpex
