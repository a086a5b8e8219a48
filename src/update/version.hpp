// Semantic versions (MAJOR.MINOR.PATCH with optional pre-release and build parts) and their
// precedence, for deciding whether a release is newer than the running program.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorpex::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release

  // Build metadata is accepted and ignored, as precedence ignores it.
  static std::optional<Version> parse(std::string_view text);
};

std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace vorpex::update
