// What the benchmarks share: stopping with a reason or on a failed result, medians and percentiles of their
// interleaved runs, and how the OpenSSH peers are named and run.
#pragma once

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rig/rig.hpp"

namespace vorpex::bench {

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

// The value, or stop with the error's text (the rig's plain message or an AppError's).
template <class T, class E>
T must(tl::expected<T, E> r) {
  if (!r) {
    if constexpr (std::is_same_v<E, std::string>) die(r.error());
    else die(r.error().display());
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Runs swing on a shared machine: the middle one is compared, not the mean.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The ciphers the sshd agreed on, each once, as its debug log tells them.
inline std::vector<std::string> negotiated_ciphers(const rig::Sshd& sshd) {
  static const std::regex line(R"(kex: client->server cipher: (\S+))");
  std::vector<std::string> out;
  const auto log = sshd.log_text();
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    if (std::find(out.begin(), out.end(), (*it)[1]) == out.end()) out.push_back((*it)[1]);
  }
  return out;
}

// For `sh -c`: the rig's arguments hold no single quote.
inline std::string shell_quote(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += "'" + a + "' ";
  return out;
}

}  // namespace vorpex::bench
