// Stamps and the temporary, backup and pre-restore names.
#include "editor/names.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "core/crypto.hpp"

namespace vorpex::editor {

// Splits at the last slash, for example "/etc/hosts" to {"/etc", "hosts"}, "/hosts" to {"/",
// "hosts"} and "hosts" to {".", "hosts"}.
SplitPath split_path(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  if (slash == 0) return {"/", std::string(path.substr(1))};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string join_path(std::string_view dir, std::string_view file) {
  // Without this case the root would give "//name".
  if (dir == "/") return fmt::format("/{}", file);
  return fmt::format("{}/{}", dir, file);
}

std::string make_stamp() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The four random bytes are joined big-endian into one 32-bit number.
  const auto r = crypto::random_bytes(4);
  const std::uint32_t random = (std::uint32_t{r[0]} << 24) | (std::uint32_t{r[1]} << 16) |
                               (std::uint32_t{r[2]} << 8) | std::uint32_t{r[3]};
  // The nanosecond part has no padding, but the random part is always eight hex digits.
  return fmt::format("{:x}-{:08x}", static_cast<std::uint64_t>(ns), random);
}

std::string temporary_name(const SplitPath& target, std::string_view stamp) {
  return join_path(target.dir, fmt::format(".{}.vorpex-{}.tmp", target.name, stamp));
}

std::string backup_name(const SplitPath& target, std::string_view stamp) {
  return join_path(target.dir, fmt::format("{}{}", backup_prefix(target.name), stamp));
}

std::string pre_restore_name(const SplitPath& target, std::string_view stamp) {
  return join_path(target.dir, fmt::format("{}.vorpex.pre-restore.{}", target.name, stamp));
}

// backup_name builds its names from this prefix, so every backup of a file starts with it.
std::string backup_prefix(std::string_view name) { return fmt::format("{}.vorpex.bak.", name); }

}  // namespace vorpex::editor
