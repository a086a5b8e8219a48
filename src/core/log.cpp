// The log filter and its spdlog sink.
#include "core/log.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <unistd.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace vorpex::log {
namespace {

// Compares against the lower-case names without regard to case, so "WARN" gives warn. Anything
// else, including "warning", is nullopt, and the caller then drops the directive.
std::optional<Level> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error}, {"off", Level::off}};
  for (auto [name, level] : kLevels)
    if (s.size() == name.size() &&
        std::equal(s.begin(), s.end(), name.begin(), [](char a, char b) { return std::tolower(a) == b; }))
      return level;
  return std::nullopt;
}

// The trailing return covers values outside the enumeration, which the switch leaves unhandled.
spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

// The filter and logger are published together, so a reader never pairs one install's filter with
// another's logger.
struct Installed {
  Filter filter = Filter::parse("");
  std::shared_ptr<spdlog::logger> logger;
};

std::mutex g_install_mutex;
std::shared_ptr<const Installed> g_installed;  // replaced whole, read with atomic_load

// Readers take a shared copy without the mutex. A snapshot replaced by install stays alive until
// its last reader drops it.
std::shared_ptr<const Installed> current() { return std::atomic_load(&g_installed); }

}  // namespace

// "info,vorpex::ssh=debug/handshake" gives the pattern "handshake" and the directives {"",info}
// and {"vorpex::ssh",debug}. A bad regex leaves no pattern, and every message then passes.
Filter Filter::parse(std::string_view spec) {
  Filter f;
  if (const auto slash = spec.find('/'); slash != std::string_view::npos) {
    try {
      f.pattern_.emplace(std::string(spec.substr(slash + 1)));
    } catch (const std::regex_error&) {
    }
    spec = spec.substr(0, slash);
  }
  // Pieces are split on commas and trimmed of spaces. Empty pieces are skipped.
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    std::string_view d = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (d.empty()) continue;
    if (const auto eq = d.find('='); eq != std::string_view::npos) {
      if (auto l = parse_level(d.substr(eq + 1))) f.directives_.push_back({std::string(d.substr(0, eq)), *l});
    } else if (auto l = parse_level(d)) {
      f.directives_.push_back({"", *l});
    } else {
      f.directives_.push_back({std::string(d), Level::trace});
    }
  }
  // With nothing usable, the result is errors only for every target, the same as an unset
  // variable.
  if (f.directives_.empty()) f.directives_.push_back({"", Level::error});
  return f;
}

// When no default directive is given, an unmatched target is off. With the directives above,
// "vorpex::ssh::kex" at debug passes through "vorpex::ssh", while "vorpex::db" at debug falls to
// "" at info and is dropped.
bool Filter::enabled(std::string_view target, Level level) const {
  // The longest target that prefixes this one decides; the last one given wins ties.
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  const Level threshold = best ? best->level : Level::off;
  return level != Level::off && level >= threshold;
}

// regex_search matches anywhere in the message, not only the whole text.
bool Filter::matches(std::string_view message) const {
  return !pattern_ || std::regex_search(message.begin(), message.end(), *pattern_);
}

// The spdlog level is set to trace so spdlog itself drops nothing and Filter alone decides. The
// mutex serialises concurrent installers.
void install(Filter filter, bool colour) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
      colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  auto logger = std::make_shared<spdlog::logger>("vorpex", sink);
  logger->set_level(spdlog::level::trace);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%-5l%$ %v");
  auto next = std::make_shared<const Installed>(Installed{std::move(filter), std::move(logger)});
  std::lock_guard lock(g_install_mutex);
  std::atomic_store(&g_installed, std::move(next));
}

void init_from_env() {
  const char* spec = std::getenv("VORPEX_LOG");
  const char* style = std::getenv("VORPEX_LOG_STYLE");
  const std::string_view s = style ? style : "";
  // Only the exact texts "always" and "never" force colour on or off. Any other value, "auto"
  // included, colours only when standard error is a terminal.
  const bool colour = s == "always" ? true : s == "never" ? false : ::isatty(2) != 0;
  install(Filter::parse(spec ? spec : ""), colour);
}

bool enabled(std::string_view target, Level level) {
  const auto inst = current();
  // Before any install, only the error level passes, which matches the default filter.
  return inst ? inst->filter.enabled(target, level) : level >= Level::error && level != Level::off;
}

void write(std::string_view target, Level level, std::string_view message) {
  auto inst = current();
  // The first write without an install sets up the default filter, with no colour.
  if (!inst) {
    install(Filter::parse(""), false);
    inst = current();
  }
  // The regex sees only the formatted message, not the target.
  if (!inst->filter.matches(message)) return;
  inst->logger->log(to_spdlog(level), "{} {}", target, message);
}

}  // namespace vorpex::log
