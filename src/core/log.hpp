// Logging to standard error, filtered by env-logger-style directives:
//   VORPEX_LOG="info,vorpex::ssh=debug/handshake"  (unset or empty: errors only)
//   VORPEX_LOG_STYLE=always|never|auto             (colour)
// Secrets never go into a log line; callers log ids and lengths, not values.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vorpex::log {

enum class Level { trace, debug, info, warn, error, off };

class Filter {
 public:
  // Parses "dir1,dir2/regex". A directive is `target=level`, a bare level, or a bare
  // target (everything from it). Unknown levels and a bad regex are ignored.
  static Filter parse(std::string_view spec);

  bool enabled(std::string_view target, Level level) const;
  bool matches(std::string_view message) const;

 private:
  struct Directive {
    std::string target;  // empty: the default
    Level level;
  };
  std::vector<Directive> directives_;
  std::optional<std::regex> pattern_;
};

// Reads the two variables and installs the stderr sink; call once at startup.
void init_from_env();
void install(Filter filter, bool colour);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... A>
void at(Level level, std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(target, level)) write(target, level, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) { at(Level::error, t, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) { at(Level::warn, t, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) { at(Level::info, t, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) { at(Level::debug, t, f, std::forward<A>(a)...); }

}  // namespace vorpex::log
