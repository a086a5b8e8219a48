/*
 * Parses semantic-version text into a Version and orders two versions by precedence. parse drops a
 * leading 'v' and any build suffix after '+'. It splits the core at the first '-' and requires
 * exactly three numeric fields without leading zeros. It then keeps the dot-separated pre-release
 * identifiers. compare orders by the numeric triple first, ranks a release above its pre-releases,
 * then compares identifiers pairwise with compare_identifier.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vorpex::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes but "01" does not. from_chars reports result_out_of_range above the uint64 maximum,
  // so an overflowing field yields nullopt.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Numeric identifiers here have no leading zeros, so a longer one is larger: "10" beats "9" by
    // size. At equal length, text order matches numeric order.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Without a '+', find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('+'));
  const auto dash = text.find('-');
  const auto core = split(text.substr(0, dash), '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major, v.minor = *minor, v.patch = *patch;
  if (dash == std::string_view::npos) return v;
  // Empty pieces, as in "1.0.0-" or "1.0.0-a..b", fail identifier_ok and reject the version.
  for (auto id : split(text.substr(dash + 1), '.')) {
    if (!identifier_ok(id) || (all_digits(id) && !number(id))) return std::nullopt;
    v.pre.emplace_back(id);
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  const auto n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  // All shared identifiers are equal here, so fewer identifiers rank lower: "alpha" < "alpha.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace vorpex::update
