// Address normalisation: bracket and colon splitting, port validation, IPv4 canonical form.
#include "core/address.hpp"

#include <optional>
#include <vector>

#include "core/strings.hpp"

namespace vorpex {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits with an optional leading '+', valued 1..65535.
std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "192.168.001.010" -> "192.168.1.10"; anything that is not four 1-3 digit parts of at
// most 255 is returned as it is.
std::string canonical_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return std::string(host);
  std::string out;
  for (auto part : parts) {
    if (part.empty() || part.size() > 3) return std::string(host);
    int value = 0;
    for (char c : part) {
      if (!is_digit(c)) return std::string(host);
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::string(host);
    if (!out.empty()) out += '.';
    out += std::to_string(value);
  }
  return out;
}

}  // namespace

NormalizedAddress normalize_address(std::string_view address, std::uint16_t default_port) {
  const std::string_view text = text::trim(address);
  std::string_view host = text;
  std::uint16_t port = default_port;

  if (text.starts_with('[')) {
    if (const auto close = text.find(']'); close != std::string_view::npos) {
      host = text.substr(1, close - 1);
      const auto after = text.substr(close + 1);
      if (after.starts_with(':'))
        if (auto p = parse_port(after.substr(1))) port = *p;
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    // Several colons mean an IPv6 literal without brackets: nothing to split.
    if (text.substr(0, colon).find(':') == std::string_view::npos) {
      if (auto p = parse_port(text.substr(colon + 1))) {
        host = text.substr(0, colon);
        port = *p;
      }
    }
  }

  return {canonical_ipv4(text::trim(host)), port};
}

}  // namespace vorpex
