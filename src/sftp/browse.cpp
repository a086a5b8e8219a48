// The browsing operations over a session's SFTP client, with their failure texts.
#include "sftp/browse.hpp"

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <numeric>

#include "core/strings.hpp"

namespace vorpex::sftp {

// Serializes a listing for the page. Every name and path goes through to_valid_utf8, because the
// server's bytes need not be UTF-8. A missing modification time becomes JSON null rather than an
// absent key, so each entry object carries the same five keys.
void tag_invoke(json::value_from_tag, json::value& out, const DirListing& listing) {
  json::array entries;
  entries.reserve(listing.entries.size());
  for (const auto& e : listing.entries) {
    entries.push_back(json::object{
        {"name", text::to_valid_utf8(e.name)},
        {"path", text::to_valid_utf8(e.path)},
        {"isDir", e.is_dir},
        {"size", e.size},
        {"modified", e.modified ? json::value(*e.modified) : json::value(nullptr)},
    });
  }
  out = json::object{{"path", text::to_valid_utf8(listing.path)}, {"entries", std::move(entries)}};
}
namespace {

// Turns a failed client result into a transfer error whose detail is the step's text, ": ", and
// the client's own detail. For a step "X" and a client detail "no such file" the page reads "X: no
// such file".
template <class T>
tl::unexpected<AppError> step_failed(std::string_view what, const Result<T>& failed) {
  return errors::transfer(fmt::format("{}: {}", what, failed.error().detail));
}

bool is_dot(std::string_view name) { return name == "." || name == ".."; }

// Entries of "/" read "/etc": no second slash after a path that already ends in one.
std::string entry_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

}  // namespace

// Makes the text valid UTF-8 first so ICU never sees ill-formed bytes. If ICU reports an error,
// the valid text is returned without lower-casing, so the sort still gets a usable key.
std::string lower_case(std::string_view text) {
  const std::string valid = text::to_valid_utf8(text);
  std::string out;
  // The capacity passed here is only a starting size for the output; lower-casing can change the
  // byte length.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(valid.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink, nullptr,
                            status);
  return U_SUCCESS(status) ? out : valid;
}

// Strips every trailing slash before joining. Both "/a//" and "/a" with "b" give "/a/b", and "/"
// with "b" gives "/b", because the stripped dir is then empty.
std::string child_path(std::string_view dir, std::string_view name) {
  while (dir.ends_with('/')) dir.remove_suffix(1);
  return fmt::format("{}/{}", dir, name);
}

// Each name is lower-cased once, n times in all, instead of twice per comparison. Indices are then
// sorted and the entries moved into that order, so the ListEntry objects themselves are never
// swapped.
void sort_listing(std::vector<ListEntry>& entries) {
  struct Key {
    bool is_dir;
    std::string name;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back({e.is_dir, lower_case(e.name)});
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // When the kinds differ, `a` goes first exactly when it is the directory; otherwise the
    // lower-cased names decide, byte by byte.
    if (keys[a].is_dir != keys[b].is_dir) return keys[a].is_dir;
    return keys[a].name < keys[b].name;
  });
  std::vector<ListEntry> sorted;
  sorted.reserve(entries.size());
  for (auto i : order) sorted.push_back(std::move(entries[i]));
  // The old vector now holds only moved-from entries; replacing it leaves just the sorted ones.
  entries = std::move(sorted);
}

Task<DirListing> list_directory(Client& client, std::string path) {
  // The canonical path is resolved first, so entry paths and the listing's own path are built on
  // it, not on what the caller typed.
  auto canonical = co_await client.realpath(std::move(path));
  if (!canonical) co_return step_failed("打开目录失败", canonical);
  auto names = co_await client.read_directory(*canonical);
  if (!names) co_return step_failed("读取目录失败", names);
  DirListing listing{std::move(*canonical), {}};
  listing.entries.reserve(names->size());
  for (auto& n : *names) {
    if (is_dot(n.name)) continue;
    ListEntry e;
    e.path = entry_path(listing.path, n.name);
    e.is_dir = n.attrs.is_directory();
    // A server that sends no size gives 0, so the page cannot tell "empty" from "unknown".
    e.size = n.attrs.size.value_or(0);
    if (auto mtime = n.attrs.modified()) e.modified = *mtime;
    // The name is moved only after entry_path has used it to build the path.
    e.name = std::move(n.name);
    listing.entries.push_back(std::move(e));
  }
  sort_listing(listing.entries);
  co_return listing;
}

Task<void> make_directory(Client& client, std::string path) {
  auto made = co_await client.mkdir(std::move(path));
  if (!made) co_return step_failed("创建目录失败", made);
  co_return Status{};
}

Task<void> touch(Client& client, std::string path) {
  auto handle = co_await client.open(std::move(path), open_flag::write | open_flag::create | open_flag::exclusive);
  if (!handle) co_return step_failed("创建文件失败", handle);
  auto closed = co_await client.close(std::move(*handle));
  if (!closed) co_return step_failed("关闭文件失败", closed);
  co_return Status{};
}

Task<void> remove_path(Client& client, std::string path, bool is_dir) {
  if (is_dir) co_return co_await remove_tree(client, std::move(path));
  auto removed = co_await client.remove(std::move(path));
  if (!removed) co_return step_failed("删除失败", removed);
  co_return Status{};
}

// The directory is read in full, and read_directory closes its handle, before anything inside it
// is deleted. The recursion goes as deep as the tree.
Task<void> remove_tree(Client& client, std::string dir) {
  auto names = co_await client.read_directory(dir);
  if (!names) co_return step_failed("读取目录失败", names);
  for (const auto& n : *names) {
    if (is_dot(n.name)) continue;
    auto child = child_path(dir, n.name);
    if (n.attrs.is_directory()) {
      // A nested failure is passed up unchanged, so its text is not wrapped a second time.
      if (auto removed = co_await remove_tree(client, std::move(child)); !removed) co_return removed;
    } else if (auto removed = co_await client.remove(std::move(child)); !removed) {
      co_return step_failed("删除失败", removed);
    }
  }
  // RMDIR is sent only after every child has been removed, since a directory that still has
  // entries cannot be removed.
  auto gone = co_await client.rmdir(std::move(dir));
  if (!gone) co_return step_failed("删除目录失败", gone);
  co_return Status{};
}

Task<void> rename_path(Client& client, std::string from, std::string to) {
  auto renamed = co_await client.rename(std::move(from), std::move(to));
  if (!renamed) co_return step_failed("重命名失败", renamed);
  co_return Status{};
}

}  // namespace vorpex::sftp
