// local_list_dir: one folder of the user's own machine, for the page's file and folder
// chooser when the desktop shell offers no native dialog. Runs on the store pool: every call here
// blocks on the file system.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "core/strings.hpp"
#include "platform/user.hpp"

namespace vorpex::app {
namespace {

namespace fs = std::filesystem;

struct LocalEntry {
  std::string name;
  fs::path path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
};

// The chooser hands these paths back to the transfer commands, so they stay in the
// system's own form; only the text sent to the page is repaired to valid UTF-8.
std::string shown(const fs::path& p) { return text::to_valid_utf8(p.string()); }

std::optional<std::int64_t> seconds_since_epoch(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Links are followed, so a link to a folder can be opened like the folder; a dangling
// link is listed as an empty file that the transfer will then refuse with its own text.
LocalEntry read_entry(const fs::directory_entry& entry) {
  LocalEntry out{text::to_valid_utf8(entry.path().filename().string()), entry.path()};
  std::error_code ec;
  const auto status = entry.status(ec);
  if (ec) return out;
  out.is_dir = fs::is_directory(status);
  if (fs::is_regular_file(status)) out.size = entry.file_size(ec);
  if (ec) out.size = 0;
  const auto time = entry.last_write_time(ec);
  if (!ec) out.modified = seconds_since_epoch(time);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Folders first, then names without regard to ASCII case, like the remote listing.
void sort_entries(std::vector<LocalEntry>& entries) {
  std::ranges::stable_sort(entries, [](const LocalEntry& a, const LocalEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return lower(a.name) < lower(b.name);
  });
}

Result<std::vector<LocalEntry>> read_folder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return errors::transfer(fmt::format("读取本地目录失败: {}", text::to_valid_utf8(ec.message())));
  std::vector<LocalEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return errors::transfer(fmt::format("读取本地目录失败: {}", text::to_valid_utf8(ec.message())));
    entries.push_back(read_entry(*it));
  }
  if (ec) return errors::transfer(fmt::format("读取本地目录失败: {}", text::to_valid_utf8(ec.message())));
  sort_entries(entries);
  return entries;
}

// The folder to list: the given absolute path made canonical, or the user's home.
Result<fs::path> resolve_folder(const std::optional<std::string>& given) {
  fs::path path;
  if (given && !given->empty()) {
    path = fs::path(*given);
    if (!path.is_absolute()) return errors::parameter(fmt::format("本地路径必须是绝对路径: {}", text::to_valid_utf8(*given)));
  } else {
    auto home = platform::home_dir();
    if (!home) return errors::not_found("无法确定用户主目录");
    path = *home;
  }
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return errors::not_found(fmt::format("本地目录不存在: {}", shown(path)));
  if (!fs::is_directory(canonical, ec)) return errors::parameter(fmt::format("不是本地目录: {}", shown(canonical)));
  return canonical;
}

json::value entry_json(const LocalEntry& e) {
  return json::object{
      {"name", e.name},
      {"path", shown(e.path)},
      {"isDir", e.is_dir},
      {"size", e.size},
      {"modified", e.modified ? json::value(*e.modified) : json::value(nullptr)},
  };
}

Result<json::value> local_list_dir(const std::optional<std::string>& given) {
  auto folder = resolve_folder(given);
  if (!folder) return tl::unexpected(std::move(folder.error()));
  auto entries = read_folder(*folder);
  if (!entries) return tl::unexpected(std::move(entries.error()));
  json::array items;
  items.reserve(entries->size());
  for (const auto& e : *entries) items.push_back(entry_json(e));
  const auto parent = folder->parent_path();
  return json::object{
      {"path", shown(*folder)},
      {"parent", parent == *folder ? json::value(nullptr) : json::value(shown(parent))},
      {"entries", std::move(items)},
  };
}

}  // namespace

void register_local_commands(bridge::CommandTable& table, AppState&) {
  table.sync("local_list_dir", [](std::optional<std::string> path) { return local_list_dir(path); },
             bridge::arg<std::optional<std::string>>("path"));
}

}  // namespace vorpex::app
