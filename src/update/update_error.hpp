// The error of the update commands: unlike other commands' errors, an object with a kind
// the interface picks its title and advice by, and the Chinese message.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/json.hpp"

namespace vorpex::update {

struct UpdateError {
  // timeout, blocked, unreachable, network, http, json, target, signature, insecure,
  // uptodate or unknown
  std::string kind;
  std::string message;

  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

template <class T>
using UpdateResult = tl::expected<T, UpdateError>;

inline tl::unexpected<UpdateError> update_error(std::string_view kind, std::string message) {
  return tl::unexpected(UpdateError{std::string(kind), std::move(message)});
}

inline void tag_invoke(json::value_from_tag, json::value& v, const UpdateError& e) {
  v = json::object{{"kind", e.kind}, {"message", e.message}};
}

}  // namespace vorpex::update
