// The token rules of command masking, applied left to right with a "mask the next
// token" flag for options and headers whose secret is the following word.
#include "store/command_mask.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/strings.hpp"

namespace vorpex::store {
namespace {

constexpr std::array<std::string_view, 10> kSecretWords = {
    "password", "passwd", "pass", "token", "secret", "apikey", "api_key", "access_key", "accesskey", "credential"};

constexpr std::array<std::string_view, 11> kSecretOptions = {
    "--password", "--passwd",     "--pass",       "--token",      "--secret",      "--api-key",
    "--apikey",   "--access-key", "--secret-key", "--credential", "--credentials"};

constexpr std::string_view kMask = "***";

bool is_secret_option(std::string_view lower) {
  return std::ranges::find(kSecretOptions, lower) != kSecretOptions.end();
}

bool names_secret(std::string_view lower_name) {
  return std::ranges::any_of(kSecretWords, [&](std::string_view w) { return lower_name.find(w) != lower_name.npos; });
}

bool is_scheme_word(std::string_view lower) { return lower == "bearer" || lower == "basic"; }

// Byte length of the whitespace character at s[i], or 0. Covers the Unicode White_Space
// set, so a full-width space typed from a Chinese input method still separates words.
std::size_t whitespace_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && b(i + 1) == 0x80) {
    const unsigned d = b(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    if (const auto n = whitespace_at(s, i); n > 0) {
      if (start != std::string_view::npos) tokens.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) tokens.push_back(s.substr(start));
  return tokens;
}

// scheme://user:password@rest -> scheme://user:***@rest. The '@' that ends the
// credentials is the last one inside the authority (a password may hold a raw '@'),
// else the first one after "://".
std::string mask_url(std::string_view token) {
  const auto sep = token.find("://");
  if (sep == std::string_view::npos) return std::string(token);
  const auto rest = token.substr(sep + 3);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) at = rest.find('@');
  if (at == std::string_view::npos) return std::string(token);
  const auto colon = rest.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(token);
  std::string out(token.substr(0, sep + 3));
  out += rest.substr(0, colon);
  out += ":";
  out += kMask;
  out += rest.substr(at);
  return out;
}

}  // namespace

std::string mask_command(std::string_view command) {
  std::string out;
  bool mask_next = false;
  const auto emit = [&](std::string_view piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };

  for (const auto token : split_whitespace(command)) {
    const std::string lower = text::ascii_lower(token);
    const auto eq = token.find('=');

    if (mask_next) {
      if (is_scheme_word(lower)) {
        emit(token);
      } else {
        emit(kMask);
        mask_next = false;
      }
      continue;
    }
    if (eq != std::string_view::npos && is_secret_option(std::string_view(lower).substr(0, eq))) {
      emit(std::string(token.substr(0, eq)) + "=" + std::string(kMask));
      continue;
    }
    if (is_secret_option(lower)) {
      emit(token);
      mask_next = true;
      continue;
    }
    // "TOKEN=" with nothing assigned has no secret to hide and goes on to the later rules.
    if (eq != std::string_view::npos && eq + 1 < token.size() && names_secret(std::string_view(lower).substr(0, eq))) {
      std::string masked = std::string(token.substr(0, eq)) + "=" + std::string(kMask);
      if (const char last = token.back(); last == '"' || last == '\'') masked += last;
      emit(masked);
      continue;
    }
    if (is_scheme_word(lower) || lower.ends_with("authorization:") || lower.ends_with("authorization")) {
      emit(token);
      mask_next = true;
      continue;
    }
    if (token == "-u" || lower == "--user") {
      emit(token);
      mask_next = true;
      continue;
    }
    emit(mask_url(token));
  }
  return out;
}

}  // namespace vorpex::store
