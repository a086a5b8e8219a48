/*
 * Parses the release manifest JSON into a Release for one target and renders its publication time
 * for display. parse_manifest checks the document in a fixed order. It fills in version, notes and
 * date before passing the platform entry to read_entry.
 */
#include "update/manifest.hpp"

#include <regex>

#include <fmt/format.h>

namespace vorpex::update {
namespace {

constexpr std::string_view kJsonFailure = "版本清单 JSON 无法解析：{}";

// A key whose value is not a string counts as missing.
const json::string* string_field(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? &v->get_string() : nullptr;
}

UpdateResult<json::value> parse_object(std::string_view body) {
  boost::system::error_code ec;
  auto value = json::parse(body, ec);
  if (ec) return update_error("json", fmt::format(kJsonFailure, ec.message()));
  if (!value.is_object()) return update_error("json", fmt::format(kJsonFailure, "the manifest is not a JSON object"));
  return value;
}

UpdateResult<Release> read_entry(const json::object& platforms, std::string_view target, Release release) {
  const auto* entry = platforms.if_contains(target);
  const json::object* fields = entry != nullptr && entry->is_object() ? &entry->get_object() : nullptr;
  const auto* url = fields ? string_field(*fields, "url") : nullptr;
  const auto* signature = fields ? string_field(*fields, "signature") : nullptr;
  if (url == nullptr || signature == nullptr) return update_error("target", fmt::format("版本清单里没有 {} 条目", target));
  release.url = std::string(*url);
  release.signature = std::string(*signature);
  return release;
}

}  // namespace

UpdateResult<Release> parse_manifest(std::string_view body, std::string_view target) {
  auto parsed = parse_object(body);
  if (!parsed) return tl::unexpected(parsed.error());
  const json::object& m = parsed->get_object();
  const auto* version = string_field(m, "version");
  const auto* platforms = m.if_contains("platforms");
  // version is tested before platforms, and its semantic-version form is checked only once both
  // exist.
  if (version == nullptr) return update_error("json", fmt::format(kJsonFailure, "missing field `version`"));
  if (platforms == nullptr || !platforms->is_object())
    return update_error("json", fmt::format(kJsonFailure, "missing field `platforms`"));
  Release release;
  release.version = std::string(*version);
  auto semver = Version::parse(release.version);
  if (!semver) return update_error("json", fmt::format(kJsonFailure, "`version` is not a semantic version"));
  release.parsed = *semver;
  if (const auto* notes = string_field(m, "notes")) release.notes = std::string(*notes);
  // An unreadable pub_date leaves date empty and does not fail the manifest.
  if (const auto* date = string_field(m, "pub_date")) release.date = render_date(*date);
  return read_entry(platforms->get_object(), target, std::move(release));
}

// Takes "2025-03-07T09:05:00.500+05:30" to "2025-03-07 9:05:00.5 +05:30:00": the hour loses its
// leading zero, the fraction 500 becomes 5, and the offset gains seconds. A Z offset becomes
// +00:00.
std::optional<std::string> render_date(std::string_view rfc3339) {
  static const std::regex form(
      R"(^(\d{4}-\d{2}-\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)");
  std::cmatch m;
  if (!std::regex_match(rfc3339.data(), rfc3339.data() + rfc3339.size(), m, form)) return std::nullopt;
  const int hour = std::stoi(m[2].str());
  // Seconds may reach 60, which allows a leap second.
  if (hour > 23 || std::stoi(m[3].str()) > 59 || std::stoi(m[4].str()) > 60) return std::nullopt;
  std::string fraction = m[5].matched ? m[5].str() : "0";
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  const std::string offset = m[6].matched ? "+00:00" : m[7].str() + m[8].str() + ":" + m[9].str();
  return fmt::format("{} {}:{}:{}.{} {}:00", m[1].str(), hour, m[3].str(), m[4].str(), fraction, offset);
}

}  // namespace vorpex::update
