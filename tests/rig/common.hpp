// The value every rig operation returns: a result, or a plain message naming what failed
// together with the program's own words (a log tail, ssh-keygen's output).
#pragma once

#include <string>
#include <tl/expected.hpp>

namespace vorpex::rig {

template <class T>
using Expected = tl::expected<T, std::string>;
using Status = Expected<void>;

inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected(std::move(message));
}

}  // namespace vorpex::rig
